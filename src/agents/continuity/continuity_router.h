#pragma once
// The continuity ledger's face on the local API: eleven routes under /v1/vellumo/continuity/
// through which coding agents on this machine create, claim, checkpoint, hand off, complete,
// block and cancel their durable tasks, list the recoverable ones, read the supervisor's status
// and ask for a context budget.
//
// Every handler takes its steps in one order: the JSON body where the route has one (refused as
// plain text by api/json_record_body.h), then the peer rule (require_loopback_peer: 400), then
// one store operation on the blocking pool (the store's lock keeps concurrent requests in
// order), then a JSON reply (continuity_replies.h). The context budget reads no task: it is
// answered on the io thread. The gateway's host/origin guard, body limit and CORS policy apply
// to these routes as to its own.
#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "api/route_table.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::agents {

// Router "continuity" (the server-wide body limit), in this order:
//   POST tasks, GET recoverable, GET supervisor/status, POST context-budget, GET tasks/{id},
//   POST tasks/{id}/claim, .../checkpoint, .../handoff, .../complete, .../block, .../cancel
//   (cancel reads no body and needs no content type).
// The store operations run on `blocking` (the blocking pool).
// REQUIRES: `state` holds a continuity store.
api::Router continuity_router(std::shared_ptr<core::RuntimeState> state,
                              boost::asio::any_io_executor blocking);

}  // namespace vellumo::agents

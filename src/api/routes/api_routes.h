#pragma once
// The gateway's own routes (status, logs, queue, inference and vision), as one router for the
// API server's table.
#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "base/timing.h"
#include "api/route_table.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::api {

// Router "main" (server-wide body limit), in this order: GET /health, GET /v1/models,
// GET and DELETE /v1/vellumo/logs, the queue routes, the chat routes, POST
// /v1/vellumo/vision/complete, POST /v1/vellumo/context/checkpoint, GET
// /v1/vellumo/token-usage. Every handler shares `state`; the token-usage report and the
// whole-body work of large chat bodies run on `blocking` (the blocking pool); the health probe
// of a local engine is bounded by `timing.health_probe`, a vision completion call by
// `timing.vision_complete`, a checkpoint request to the BrambleDex runner by
// `timing.context_checkpoint`.
Router api_routes(std::shared_ptr<core::RuntimeState> state,
                  boost::asio::any_io_executor blocking, const Timing& timing = {});

}  // namespace vellumo::api

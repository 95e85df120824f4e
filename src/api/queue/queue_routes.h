#pragma once
// GET /v1/vellumo/queue and DELETE /v1/vellumo/queue/{request_id}: watching the request queue
// and withdrawing a request that still waits.
#include "api/http_types.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::api {

// GET: 200 with the queue's snapshot (queue_snapshot_json) for the active engine's slot count.
// Never fails.
CompleteResponse queue_snapshot_handler(core::RuntimeState& state);

// DELETE: withdraws the waiting request named by the path parameter "request_id". Withdrawn:
// logs an "info" "queue_cancel" entry under that id and answers 200
// {"cancelled":true,"request_id":<id>}. No waiting request has the id (it runs, finished or
// never existed): 409 {"cancelled":false,"message":"This request is not pending. Active
// generation is not interrupted by queue cancellation.","request_id":<id>}, nothing logged.
// A running request is never interrupted.
CompleteResponse cancel_pending_handler(core::RuntimeState& state, const HttpRequest& request);

}  // namespace vellumo::api

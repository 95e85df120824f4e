#pragma once
// POST /v1/vellumo/vision/complete: one question about one picture, answered by the outside
// vision-language endpoint of the Vision settings.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/clock.h"
#include "core/runtime_state.h"
#include "api/http_types.h"
#include "chat/forwarding/request_guard.h"

namespace vellumo::chat {

// Answers one call with the raw request `body` ({"image_b64", "image_mime"?, "prompt"?,
// "model"?}, see vision_complete_body.h), in this order:
//   1. takes a request id; every answer carries it as x-request-id and every log entry (stage
//      "vision") as its request id;
//   2. admission (admit_vision_call()): refused 503 "Vision API busy (<n> concurrent calls).
//      Retry after a few seconds." before the settings are read; an admitted call counts as
//      one in-flight request until it ends;
//   3. the settings: 500 "VL config lock failed"; 400 when Vision is disabled or the endpoint
//      is blank; then the body: 400 "Invalid JSON: <parser error>", 400 when image_b64 is
//      missing; then the endpoint: 400 with the text of normalize_vl_chat_url();
//   4. POSTs vision_chat_body() with the bearer key, bounded by `timeout`: 502 "External VL
//      API unavailable: <error>" (transport), 502 "External VL API error (HTTP <status>):
//      <body>" (not 2xx), 502 "External VL API returned invalid response" (not JSON);
//   5. 200 with vision_complete_answer(), "elapsed_ms" measured on `clock` from arrival until
//      the Vision answer was read.
// Refusals are GatewayErrorBody answers; nothing is retried; the key is never logged.
// Runs on the connection's serial executor; `state` outlives the call.
boost::asio::awaitable<api::Response> handle_vision_complete(
    std::shared_ptr<core::RuntimeState> state, std::string body, std::chrono::milliseconds timeout,
    const Clock& clock = system_clock());

// A call is admitted while fewer requests than this are in flight. The calls run outside the
// request queue; their only limit is the in-flight request count of RuntimeState, which every
// active gateway request raises (forwarded chat requests included).
inline constexpr std::uint64_t kVisionCallLimit = 3;

// Raises state->active_requests by one, unless it already counts kVisionCallLimit or more
// (RequestGuard::enter_below: one atomic step, a refused call never changes the count). Answers
// the guard of the admitted call, which runs the end-of-request bookkeeping (the count lowered,
// the end stamped) when it is dropped; or, refused, the count seen. Any thread.
std::expected<RequestGuard, std::uint64_t> admit_vision_call(
    std::shared_ptr<core::RuntimeState> state, std::string request_id);

}  // namespace vellumo::chat

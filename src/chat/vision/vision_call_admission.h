#pragma once
// The admission limit of the vision completion endpoint. Its calls run outside the request
// queue; the only limit is the in-flight request count of RuntimeState, which every active
// gateway request raises (forwarded chat requests included).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/runtime_state.h"
#include "chat/forwarding/request_guard.h"

namespace vellumo::gateway {

// A call is admitted while fewer requests than this are in flight.
inline constexpr std::uint64_t kVisionCallLimit = 3;

// Raises state->active_requests by one, unless it already counts kVisionCallLimit or more
// (RequestGuard::enter_below: one atomic step, a refused call never changes the count). Answers
// the guard of the admitted call, which runs the end-of-request bookkeeping (the count lowered,
// the end stamped) when it is dropped; or, refused, the count seen. Any thread.
std::expected<RequestGuard, std::uint64_t> admit_vision_call(
    std::shared_ptr<core::RuntimeState> state, std::string request_id);

}  // namespace vellumo::gateway

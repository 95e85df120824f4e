/*
 * Admits a vision call through RequestGuard: with two requests in flight it enters as the third,
 * with three it is refused.
 */
#include "chat/vision/vision_call_admission.h"

#include <utility>

namespace vellumo::gateway {

std::expected<RequestGuard, std::uint64_t> admit_vision_call(
    std::shared_ptr<core::RuntimeState> state, std::string request_id) {
  return RequestGuard::enter_below(std::move(state), std::move(request_id), kVisionCallLimit);
}

}  // namespace vellumo::gateway

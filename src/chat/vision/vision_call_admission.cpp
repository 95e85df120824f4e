#include "chat/vision/vision_call_admission.h"

#include <optional>
#include <utility>

namespace vellumo::gateway {

std::expected<RequestGuard, std::uint64_t> admit_vision_call(
    std::shared_ptr<core::RuntimeState> state, std::string request_id) {
  std::uint64_t active = state->active_requests.load();
  do {
    if (active >= kVisionCallLimit) {
      return std::unexpected(active);
    }
  } while (!state->active_requests.compare_exchange_weak(active, active + 1));
  return RequestGuard(std::move(state), std::move(request_id), std::nullopt);
}

}  // namespace vellumo::gateway

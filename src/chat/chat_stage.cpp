#include "chat/chat_stage.h"

#include <chrono>
#include <utility>

#include "base/clock.h"
#include "core/inference_log.h"

namespace vellumo::gateway {

std::uint64_t elapsed_ms(const ChatRequest& request) {
  const auto elapsed = system_clock().monotonic_now() - request.start;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

core::InferenceLogEntry request_entry(const ChatRequest& request, core::LogLevel level,
                                      std::string stage, std::string message) {
  return core::InferenceLogEntry(request.request_id, level, std::move(stage),
                                 std::move(message));
}

void log_request_event(const ChatRequest& request, core::InferenceLogEntry entry) {
  core::push_inference_event(*request.state, std::move(entry));
}

}  // namespace vellumo::gateway

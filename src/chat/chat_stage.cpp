#include "chat/chat_stage.h"

#include <chrono>
#include <utility>

#include "base/clock.h"
#include "core/inference_log/inference_log.h"

namespace vellumo::chat {

std::uint64_t elapsed_ms(const ChatRequest& request) {
  return vellumo::elapsed_ms(system_clock(), request.start);
}

core::InferenceLogEntry request_entry(const ChatRequest& request, core::LogLevel level,
                                      std::string stage, std::string message) {
  return core::InferenceLogEntry(request.request_id, level, std::move(stage),
                                 std::move(message));
}

void log_request_event(const ChatRequest& request, core::InferenceLogEntry entry) {
  core::push_inference_event(*request.state, std::move(entry));
}

}  // namespace vellumo::chat

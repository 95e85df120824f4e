/*
 * Decides from a request's origin, mode and size whether recall applies to it.
 */
#include "agents/harness_recall_mode.h"

#include "chat/intake/sliding_mode.h"

namespace vellumo::agents {

namespace {
constexpr std::uint64_t kMaxUnmanagedMessages = 31;
constexpr std::uint64_t kMaxUnmanagedBodyBytes = 65'535;

// A missing mode is allowed, but harness_recall and opencode_recall are not, so a mode that
// is_recall_harness_mode accepts never passes here.
bool allows_automatic_recall(std::optional<chat::SlidingMode> mode) {
  return !mode || mode == chat::SlidingMode::recall || mode == chat::SlidingMode::adaptive;
}

// Both limits are inclusive: 31 messages in 65,535 bytes without tools are not large, while 2
// short messages with tools are.
bool is_large(const HarnessRecallRequest& request) {
  return request.message_count > kMaxUnmanagedMessages ||
         request.body_bytes > kMaxUnmanagedBodyBytes ||
         (request.message_count > 1 && request.has_tools);
}
}  // namespace

bool is_recall_harness_mode(std::optional<chat::SlidingMode> mode) {
  return mode == chat::SlidingMode::harness_recall || mode == chat::SlidingMode::opencode_recall;
}

bool check_deepseek_harness_recall(const HarnessRecallRequest& request) {
  return request.harness == ClientHarness::deepseek_harness && request.loopback &&
         request.local_model && allows_automatic_recall(request.mode) && is_large(request);
}

}  // namespace vellumo::agents

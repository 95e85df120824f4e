/*
 * Replaces the conversation with the merged form that collect_system_text returns, and logs what
 * happened. That call has three outcomes: an error, which is logged and refused; success without a
 * value, which means nothing to rewrite; and success with new messages, which take the place of
 * the old ones.
 */
#include "chat/rewriting/system_message_consolidation.h"

#include <utility>

#include "agents/system_message_merge.h"
#include "chat/gateway_error.h"

namespace vellumo::chat {

StageResult<> consolidate_system_messages(ChatRequest& request) {
  if (!request.body.is_object() || !request.body.contains("messages")) {
    return {};
  }
  auto merged = agents::collect_system_text(request.body.at("messages"));
  if (!merged) {
    // The entry copies the error text before the refusal below moves it away, so the log must be
    // built first.
    auto entry = request_entry(request, core::LogLevel::error, "system_message_compat",
                               "Unsupported system message content: " + merged.error());
    entry.status_code = 400;
    log_request_event(request, std::move(entry));
    return std::unexpected(
        refuse(request.request_id, http::status::bad_request, std::move(merged.error())));
  }
  if (!merged->has_value()) {
    return {};
  }
  // The first dereference opens the result and the second the optional inside it; both were
  // checked above.
  request.body["messages"] = std::move(**merged);
  log_request_event(request, request_entry(request, core::LogLevel::info, "system_message_compat",
                                           "Consolidated system/developer instructions at the "
                                           "start for Qwen chat template; image and "
                                           "conversation messages preserved"));
  return {};
}

}  // namespace vellumo::chat

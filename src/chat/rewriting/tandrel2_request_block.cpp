/*
 * Puts the runtime block into the conversation and logs which profile is active.
 * apply_tandrel2_runtime has the new messages built, stores them in the body and only then calls
 * log_runtime_active, which reads them back from there. If the injection fails, the messages are
 * not replaced and the request is refused.
 */
#include "chat/rewriting/tandrel2_request_block.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "agents/harness_runtime_prompt.h"
#include "agents/json_only_reply.h"
#include "chat/gateway_error.h"

namespace vellumo::chat {

namespace {

constexpr char kTransformationFailed[] = "Tandrel² request transformation failed";

// The body must be an object with "messages", since at() throws otherwise; the caller has checked
// this.
void log_runtime_active(const ChatRequest& request) {
  const nlohmann::json& messages = request.body.at("messages");
  auto entry = request_entry(request, core::LogLevel::info, "tandrel2",
                             agents::wants_json_only_reply(messages)
                                 ? "Tandrel² runtime active • structured-output profile"
                                 : "Tandrel² runtime active • conversation profile");
  // The type is checked first because get would throw on another type; the entry's field is then
  // simply not set here.
  if (const auto model = request.body.find("model");
      model != request.body.end() && model->is_string()) {
    entry.model = model->get<std::string>();
  }
  if (const auto stream = request.body.find("stream");
      stream != request.body.end() && stream->is_boolean()) {
    entry.stream = stream->get<bool>();
  }
  log_request_event(request, std::move(entry));
}

}  // namespace

StageResult<> apply_tandrel2_runtime(ChatRequest& request) {
  if (!request.body.is_object() || !request.body.contains("messages")) {
    return {};
  }
  auto injected = agents::inject_harness_runtime_prompt(request.body.at("messages"));
  if (!injected) {
    // The detailed cause goes to the log only, while the client receives the fixed text.
    auto entry = request_entry(request, core::LogLevel::error, "tandrel2",
                               fmt::format("{}: {}", kTransformationFailed, injected.error()));
    entry.status_code = 500;
    log_request_event(request, std::move(entry));
    return std::unexpected(
        refuse(request.request_id, http::status::internal_server_error, kTransformationFailed));
  }
  request.body["messages"] = std::move(*injected);
  log_runtime_active(request);
  return {};
}

}  // namespace vellumo::chat

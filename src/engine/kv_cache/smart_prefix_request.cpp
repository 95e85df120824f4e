/*
 * Cuts a chat request down to a small one that carries its leading instructions and tool settings
 * but none of the conversation. The leading messages are collected first, the chosen members are
 * copied from the body, fixed generation settings are added, and the size of the result decides
 * whether there is a candidate at all.
 */
#include "engine/kv_cache/smart_prefix_request.h"

#include <string>

namespace vellumo::engine {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMinRequestBytes = 1024;
constexpr std::uint64_t kMaxRequestBytes = 49'152;

// Copied as they stand when present; an absent one stays absent rather than becoming null. Other
// members of the body, such as its own temperature, do not carry over.
constexpr const char* kCopiedMembers[] = {"tools",
                                          "tool_choice",
                                          "parallel_tool_calls",
                                          "chat_template_kwargs",
                                          "reasoning_effort",
                                          "reasoning",
                                          "response_format"};

// A role that is not a string compares unequal instead of throwing, so a malformed message simply
// ends the run.
bool is_instruction(const json& message) {
  const auto role = message.is_object() ? message.find("role") : message.end();
  return role != message.end() && (*role == "system" || *role == "developer");
}

// The leading system and developer messages, then the one-character user turn.
json warmup_messages(const json& messages) {
  json run = json::array();
  for (const json& message : messages) {
    // Only the unbroken start counts: system, developer, user, system yields the first two, and
    // the later system message is left out.
    if (!is_instruction(message)) {
      break;
    }
    run.push_back(message);
  }
  // An empty run stays empty, which tells the caller that there is nothing to warm.
  if (!run.empty()) {
    run.push_back({{"role", "user"}, {"content", "."}});
  }
  return run;
}

}  // namespace

std::optional<PrefixCandidate> build_smart_prefix_request(const json& body, std::string_view model,
                                                          std::uint32_t context) {
  const auto messages = body.is_object() ? body.find("messages") : body.end();
  if (messages == body.end() || !messages->is_array()) {
    return std::nullopt;
  }
  json run = warmup_messages(*messages);
  if (run.empty()) {
    return std::nullopt;
  }
  json request = {{"model", std::string(model)}, {"messages", std::move(run)}};
  for (const char* member : kCopiedMembers) {
    if (const auto found = body.find(member); found != body.end()) {
      request[member] = *found;
    }
  }
  request["stream"] = false;
  request["max_tokens"] = 1;
  request["temperature"] = 0;
  // Invalid UTF-8 would make a strict dump throw; here it is replaced and measured. The size is in
  // bytes, with both limits included: 1,024 passes and 1,023 does not.
  const std::uint64_t bytes = request.dump(-1, ' ', false, json::error_handler_t::replace).size();
  if (bytes < kMinRequestBytes || bytes > kMaxRequestBytes) {
    return std::nullopt;
  }
  return PrefixCandidate{.model = std::string(model),
                         .request = std::move(request),
                         .request_bytes = bytes,
                         .context = context};
}

}  // namespace vellumo::engine

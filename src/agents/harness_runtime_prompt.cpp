/*
 * Makes sure a conversation carries one runtime block and then folds its system text together.
 * Repeated runtime messages are dropped first, a new block is put in front if none was found, and
 * collect_system_text merges the result.
 */
#include "agents/harness_runtime_prompt.h"

#include "agents/message_text.h"
#include "agents/json_only_reply.h"
#include "agents/system_message_merge.h"
#include "agents/tandrel2_runtime_block.h"

namespace vellumo::agents {

namespace {

bool is_runtime_message(const nlohmann::json& message) {
  if (!has_role(message, "system")) {
    return false;
  }
  const auto content = message.find("content");
  const std::string text = content == message.end() ? std::string() : content_to_text(*content);
  return text.find(kTandrel2RuntimeHeader) != std::string::npos;
}

struct FirstRuntimeKept {
  nlohmann::json messages;   // every runtime message after the first left out
  bool has_runtime = false;  // whether there was one at all
};

// The flag is updated after the test, so the first runtime message still gets through: system R1,
// user, system R2 becomes system R1, user.
FirstRuntimeKept keep_first_runtime_message(const nlohmann::json& messages) {
  FirstRuntimeKept result{nlohmann::json::array()};
  for (const auto& message : messages) {
    const bool runtime = is_runtime_message(message);
    if (!(runtime && result.has_runtime)) {
      result.messages.push_back(message);
    }
    result.has_runtime = result.has_runtime || runtime;
  }
  return result;
}

}  // namespace

Result<nlohmann::json> inject_harness_runtime_prompt(const nlohmann::json& messages) {
  if (!messages.is_array()) {
    return fail("messages must be an array");
  }
  // Judged on the messages as received; the answer matters only if a new block is built below.
  const bool json_only = wants_json_only_reply(messages);
  auto [injected, has_runtime] = keep_first_runtime_message(messages);
  if (!has_runtime) {
    const nlohmann::json block_message = {{"role", "system"},
                                          {"content", tandrel2_runtime_block(json_only)}};
    injected.insert(injected.begin(), block_message);
  }
  // Merging comes last so that a block just inserted is part of the text collected.
  auto merged = collect_system_text(injected);
  if (!merged) {
    return fail(merged.error());
  }
  // When the merge succeeds without giving a new array, the messages go back as they stand after
  // the steps above.
  return merged->has_value() ? std::move(**merged) : std::move(injected);
}

}  // namespace vellumo::agents

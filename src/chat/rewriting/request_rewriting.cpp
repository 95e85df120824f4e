/*
 * Prepares a request for the chosen backend by changing its body in place and fixing the values
 * read from shared state. rewrite_request fills in the model, runs the chat template steps, takes
 * the snapshots and then runs the model family rewrites. The template steps can refuse the
 * request, which ends the work at once; the later steps cannot. The family rewrites depend on
 * request.model, so the snapshots must be taken before them.
 */
#include "chat/rewriting/request_rewriting.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/runtime_state.h"
#include "chat/gateway_error.h"
#include "chat/rewriting/model_mismatch_notice.h"
#include "chat/rewriting/model_family_reasoning.h"
#include "chat/rewriting/system_message_consolidation.h"
#include "chat/rewriting/tandrel2_request_block.h"
#include "chat/rewriting/tool_choice_normalization.h"

namespace vellumo::chat {

namespace {

// The fallbacks stand in when the shared value cannot be read, so the later stages still find a
// window and a language set.
constexpr std::uint32_t kFallbackContextWindow = 65'536;
constexpr LanguagePolicy kFallbackLanguage{.reasoning = Language::th,
                                           .response = Language::auto_detect};

bool is_chat_completion(const ChatRequest& request) {
  return request.endpoint_kind == core::EndpointKind::chat_completions;
}

void apply_default_model(ChatRequest& request) {
  // Indexing by key would turn a null body into an object and throw on an array, so a body that is
  // not an object is left alone.
  if (!request.body.is_object()) {
    return;
  }
  const auto model = request.body.find("model");
  // A name made only of whitespace, such as "  ", counts as missing and is replaced.
  const bool has_model = model != request.body.end() && model->is_string() &&
                         !trim_unicode_whitespace(model->get_ref<const std::string&>()).empty();
  if (!has_model) {
    request.body["model"] = request.backend.model;
  }
}

// Turns an error text of normalize_tool_choice into a 400 refusal. An unchanged tool_choice passes
// without a log entry.
StageResult<> normalize_local_tool_choice(ChatRequest& request) {
  auto outcome = normalize_tool_choice(request.body);
  if (!outcome) {
    return std::unexpected(
        refuse(request.request_id, http::status::bad_request, std::move(outcome.error())));
  }
  if (*outcome == ToolChoiceOutcome::normalized) {
    log_request_event(request, request_entry(request, core::LogLevel::info, "tool_choice_compat",
                                             "Hermes named-function tool_choice normalized to "
                                             "llama.cpp required+one-tool; the named function "
                                             "is preserved"));
  }
  return {};
}

// The rewrites of the conversation for the managed engine's chat template, each of which may
// refuse the request.
StageResult<> rewrite_for_chat_template(ChatRequest& request) {
  if (!is_managed_engine_mode(request.backend.mode.kind()) || !is_chat_completion(request)) {
    return {};
  }
  // The runtime block goes in before the consolidation, so collect_system_text works on messages
  // that already contain it. In the other order, the block would be added to a conversation that
  // has already been merged.
  if (request.backend.mode == core::BackendMode::tandrel2) {
    if (auto applied = apply_tandrel2_runtime(request); !applied) {
      return applied;
    }
  }
  if (auto consolidated = consolidate_system_messages(request); !consolidated) {
    return consolidated;
  }
  return normalize_local_tool_choice(request);
}

// Runs after apply_default_model, so for an object body request.model is the name now in the body.
// The backend's model is used when the body is not an object.
void take_rewrite_snapshots(ChatRequest& request) {
  request.language = request.state->language_policy.get().value_or(kFallbackLanguage);
  request.context_window = request.state->context_window.get().value_or(kFallbackContextWindow);
  // A body that is not an object gets its own end iterator, which the comparison below treats as
  // an absent model.
  const auto model = request.body.is_object() ? request.body.find("model") : request.body.end();
  request.model = model != request.body.end() && model->is_string()
                      ? model->get<std::string>()
                      : request.backend.model;
}

// A reasoning rewrite for one model family, and what it logs when it changed the body.
struct FamilyRewrite {
  bool (*rewrite)(nlohmann::json& body, std::string_view request_model);
  bool chat_completions_only;
  std::string_view stage;
  std::string_view message;
};

// The rows are tried in order, and a match does not stop the loop. Each function checks the model
// name it is given, so a new family needs only a row here and a function with this signature.
constexpr std::array<FamilyRewrite, 3> kFamilyRewrites = {{
    {normalize_qwen38_reasoning, false, "compatibility",
     "Normalized Hermes reasoning_effort high → xhigh (GGUF template supports xhigh, medium, "
     "low)"},
    {map_nemotron_non_thinking, true, "thinking_compat",
     "Explicit non-thinking request mapped to Nemotron chat_template_kwargs.enable_thinking="
     "false"},
    {normalize_qwen4_reasoning, true, "thinking_compat",
     "Normalized Qwen4 thinking and reasoning before token counting"},
}};

// The notice and the reasoning rewrites for the requested model's family; they never refuse.
void rewrite_for_model_family(ChatRequest& request) {
  if (!is_managed_engine_mode(request.backend.mode.kind())) {
    return;
  }
  // The notice comes before the rewrites and is given for each endpoint kind, while a row may be
  // limited to chat completions.
  note_model_mismatch(request);
  for (const FamilyRewrite& family : kFamilyRewrites) {
    if (family.chat_completions_only && !is_chat_completion(request)) {
      continue;
    }
    if (family.rewrite(request.body, request.model)) {
      log_request_event(request, request_entry(request, core::LogLevel::info,
                                               std::string(family.stage),
                                               std::string(family.message)));
    }
  }
}

}  // namespace

// After a refusal request.language, request.context_window and request.model have not been set
// here, and the body may already hold the changes of earlier steps.
StageResult<> rewrite_request(ChatRequest& request) {
  apply_default_model(request);
  if (auto rewritten = rewrite_for_chat_template(request); !rewritten) {
    return rewritten;
  }
  take_rewrite_snapshots(request);
  rewrite_for_model_family(request);
  return {};
}

// Equal ids collapse into one, so the size of the set is not the number of items: ids "a", 7 and
// "a" give just {"a"}.
std::set<std::string> collect_string_ids(const nlohmann::json& items, std::string_view key) {
  std::set<std::string> ids;
  if (!items.is_array()) {
    return ids;
  }
  for (const auto& item : items) {
    if (!item.is_object()) {
      continue;
    }
    const auto found = item.find(key);
    if (found != item.end() && found->is_string()) {
      ids.insert(found->get<std::string>());
    }
  }
  return ids;
}

}  // namespace vellumo::chat

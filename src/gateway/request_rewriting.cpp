#include "gateway/request_rewriting.h"

#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "core/runtime_state.h"

namespace vellumo::gateway {

namespace {

constexpr std::uint32_t kFallbackContextWindow = 65'536;

void apply_default_model(ChatRequest& request) {
  if (!request.body.is_object()) {
    return;
  }
  const auto model = request.body.find("model");
  const bool has_model = model != request.body.end() && model->is_string() &&
                         !trim_unicode_whitespace(model->get_ref<const std::string&>()).empty();
  if (!has_model) {
    request.body["model"] = request.backend.model;
  }
}

// The call point of the model-family rewrites (the Tandrel² block, system-message
// consolidation, tool_choice normalisation, the model-mismatch notice and the reasoning
// normalisations); the request passes unchanged until they are built.
StageOutcome rewrite_for_model_family(ChatRequest&) { return std::nullopt; }

void take_rewrite_snapshots(ChatRequest& request) {
  request.context_window = request.state->context_window.get().value_or(kFallbackContextWindow);
  const auto model = request.body.is_object() ? request.body.find("model") : request.body.end();
  request.model = model != request.body.end() && model->is_string()
                      ? model->get<std::string>()
                      : request.backend.model;
}

}  // namespace

StageOutcome rewrite_request(ChatRequest& request) {
  apply_default_model(request);
  if (auto refusal = rewrite_for_model_family(request)) {
    return refusal;
  }
  take_rewrite_snapshots(request);
  return std::nullopt;
}

}  // namespace vellumo::gateway

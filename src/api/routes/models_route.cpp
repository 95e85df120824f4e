/*
 * Builds the one-model list from the backend configuration and context window held in the runtime
 * state. The handler logs the call first, then reads both values, falling back to defaults when a
 * read fails, and raises the advertised context for one engine. The body builder receives the
 * loaded and the advertised context separately, because the output limit follows the first and the
 * input limit the second.
 */
#include "api/routes/models_route.h"

#include <algorithm>
#include <string>

#include "api/json_response.h"
#include "chat/intake/last_launch_facts.h"
#include "core/inference_log/inference_log.h"
#include "core/model_id.h"
#include "core/runtime_state.h"
#include "core/settings/backend_route_file.h"

namespace vellumo::api {

namespace {

constexpr std::uint32_t kFallbackContextWindow = 65'536;
constexpr std::uint32_t kMoktalAdvertisedContext = 262'144;
constexpr std::uint32_t kOutputLimitCap = 16'384;

// Integer division: 32768 gives 8192, the cap is reached at 65536, and fewer than 4 tokens give 0.
std::uint32_t quarter_capped(std::uint32_t tokens) {
  return std::min(tokens / 4, kOutputLimitCap);
}

void log_models_call(core::RuntimeState& state) {
  core::InferenceLogEntry entry(state.next_request_id(), core::LogLevel::success, "api",
                                "API called \u2022 GET /v1/models");
  entry.status_code = 200;
  core::push_inference_event(state, std::move(entry));
}

// Only the managed-engine modes recall per model, and only for an id that names one safely.
bool scoped_recall(const core::BackendConfig& config) {
  return core::is_managed_engine_mode(config.mode.kind()) && core::validate_model_id(config.model);
}

}  // namespace

// With 32768 loaded and 262144 advertised, the output limit is 8192 and the input limit 262144 -
// 16384 = 245760. nlohmann::json sorts its keys, so the order of the assignments does not affect
// the output.
nlohmann::json model_list_body(const std::string& model, std::uint32_t raw_context,
                               std::uint32_t context, bool scoped_recall) {
  const std::uint32_t output_limit = quarter_capped(raw_context);
  nlohmann::json entry;
  entry["contextWindow"] = context;
  entry["context_length"] = context;
  entry["context_window"] = context;
  entry["created"] = 0;
  entry["id"] = model;
  entry["maxTokens"] = output_limit;
  entry["max_context_length"] = context;
  // Cannot wrap below zero, since the subtracted part is at most a quarter of `context`.
  entry["max_input_tokens"] = context - quarter_capped(context);
  entry["max_output_tokens"] = output_limit;
  entry["object"] = "model";
  entry["owned_by"] = "vellumo";
  entry["vellumo_model_scoped_recall"] = scoped_recall;
  return nlohmann::json{{"data", nlohmann::json::array({entry})}, {"object", "list"}};
}

CompleteResponse list_models_handler(core::RuntimeState& state) {
  log_models_call(state);
  const auto config = state.backend_config.get().value_or(core::default_backend_config());
  const std::uint32_t raw_context = state.context_window.get().value_or(kFallbackContextWindow);
  // Only ever raises the value: a loaded context above the advertised one is kept.
  const std::uint32_t context = chat::moktal_engine_selected(state)
                                    ? std::max(raw_context, kMoktalAdvertisedContext)
                                    : raw_context;
  return json_response(http::status::ok,
                       model_list_body(config.model, raw_context, context, scoped_recall(config)));
}

}  // namespace vellumo::api

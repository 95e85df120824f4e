/*
 * Builds log entries and turns them, with their metrics, into JSON whose keys are present even
 * when a value is missing. inference_log_entry_json writes the entry's own fields and nests the
 * result of inference_metrics_json under "metrics". Both send their optional values through the
 * put overloads, which write null for an empty one, so readers can rely on a fixed set and order
 * of keys.
 */
#include "core/inference_log/inference_log_entry.h"

#include <cmath>
#include <utility>

namespace vellumo::core {

namespace {

// Serves the optionals other than double. For std::optional<double> the non-template overload
// below matches equally well, and overload resolution then prefers it.
template <class T>
void put(nlohmann::ordered_json& object, const char* key, const std::optional<T>& value) {
  if (value) {
    object[key] = *value;
  } else {
    object[key] = nullptr;
  }
}

// Rates and percentages: a value that is not a finite number is written as null.
void put(nlohmann::ordered_json& object, const char* key, const std::optional<double>& value) {
  // JSON has no notation for NaN or infinity. An empty rate and a NaN look the same to the reader,
  // while 0.0 is finite and stays a number.
  if (value && std::isfinite(*value)) {
    object[key] = *value;
  } else {
    object[key] = nullptr;
  }
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return "info";
    case LogLevel::success:
      return "success";
    case LogLevel::running:
      return "running";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
  }
  // Reached only when level holds a value that no case names, for instance after a cast. Without a
  // default label, compilers can warn about an enumerator that lacks a case.
  return "info";
}

// Parameters and members share their names: inside the parentheses each name means the parameter.
// The id and time are not set here, since push_inference_event stamps them.
InferenceLogEntry::InferenceLogEntry(std::string request_id, LogLevel level, std::string stage,
                                     std::string message)
    : request_id(std::move(request_id)),
      level(level),
      stage(std::move(stage)),
      message(std::move(message)) {}

InferenceLogEntry InferenceLogEntry::warning(std::string request_id, std::string stage,
                                             std::string message) {
  return InferenceLogEntry(std::move(request_id), LogLevel::warning, std::move(stage),
                           std::move(message));
}

nlohmann::ordered_json inference_metrics_json(const InferenceMetrics& m) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  put(json, "engineAttempt", m.engine_attempt);
  put(json, "contextPromptTokens", m.context_prompt_tokens);
  put(json, "evaluatedPromptTokens", m.evaluated_prompt_tokens);
  put(json, "promptTokens", m.prompt_tokens);
  put(json, "cachedPromptTokens", m.cached_prompt_tokens);
  put(json, "completionTokens", m.completion_tokens);
  put(json, "totalTokens", m.total_tokens);
  put(json, "promptTokensPerSecond", m.prompt_tokens_per_second);
  put(json, "completionTokensPerSecond", m.completion_tokens_per_second);
  // The two estimated flags are plain bools, so they are written directly and are never null.
  json["promptRateEstimated"] = m.prompt_rate_estimated;
  json["completionRateEstimated"] = m.completion_rate_estimated;
  put(json, "nativeRatesFinal", m.native_rates_final);
  put(json, "contextUsedPercent", m.context_used_percent);
  put(json, "maxOutputTokens", m.max_output_tokens);
  put(json, "streamedOutputChars", m.streamed_output_chars);
  put(json, "streamedReasoningChars", m.streamed_reasoning_chars);
  put(json, "prefillProgressPercent", m.prefill_progress_percent);
  put(json, "prefillProcessedTokens", m.prefill_processed_tokens);
  put(json, "prefillTokensPerSecond", m.prefill_tokens_per_second);
  put(json, "prefillElapsedMs", m.prefill_elapsed_ms);
  put(json, "prefillEtaSeconds", m.prefill_eta_seconds);
  put(json, "draftAcceptedTokens", m.draft_accepted_tokens);
  put(json, "draftGeneratedTokens", m.draft_generated_tokens);
  put(json, "draftAcceptancePercent", m.draft_acceptance_percent);
  put(json, "draftMeanAcceptedLength", m.draft_mean_accepted_length);
  return json;
}

nlohmann::ordered_json inference_log_entry_json(const InferenceLogEntry& entry) {
  nlohmann::ordered_json json;
  json["id"] = entry.id;
  json["timestampMs"] = entry.timestamp_ms;
  json["requestId"] = entry.request_id;
  json["level"] = log_level_name(entry.level);
  json["stage"] = entry.stage;
  json["message"] = entry.message;
  put(json, "model", entry.model);
  put(json, "stream", entry.stream);
  put(json, "elapsedMs", entry.elapsed_ms);
  put(json, "statusCode", entry.status_code);
  put(json, "bytes", entry.bytes);
  put(json, "chunks", entry.chunks);
  put(json, "ttftMs", entry.ttft_ms);
  put(json, "contextWindow", entry.context_window);
  // An object even when nothing was measured: its optional members are then null, and the two
  // estimated flags still carry their values.
  json["metrics"] = inference_metrics_json(entry.metrics);
  return json;
}

}  // namespace vellumo::core

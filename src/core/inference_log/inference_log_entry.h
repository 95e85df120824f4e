#pragma once
// One entry of the inference log: what happened to a request or an engine, with the request's
// counters so far. Built by the gateway, the load paths and the engine managers, stamped and
// kept by push_inference_event (inference_log.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::core {

// How an entry reads in the activity view. JSON: "info", "success", "running", "warning",
// "error".
enum class LogLevel { info, success, running, warning, error };

// The level's JSON text.
std::string_view log_level_name(LogLevel level);

// Per-request counters; every member absent until a caller knows it. JSON keys are the
// camelCase names noted, in this order; an absent value is written as null.
struct InferenceMetrics {
  std::optional<std::uint32_t> engine_attempt;            // "engineAttempt"; absent counts as 1
  std::optional<std::uint64_t> context_prompt_tokens;     // "contextPromptTokens"
  std::optional<std::uint64_t> evaluated_prompt_tokens;   // "evaluatedPromptTokens"
  std::optional<std::uint64_t> prompt_tokens;             // "promptTokens"
  std::optional<std::uint64_t> cached_prompt_tokens;      // "cachedPromptTokens"
  std::optional<std::uint64_t> completion_tokens;         // "completionTokens"
  std::optional<std::uint64_t> total_tokens;              // "totalTokens"
  std::optional<double> prompt_tokens_per_second;         // "promptTokensPerSecond"
  std::optional<double> completion_tokens_per_second;     // "completionTokensPerSecond"
  bool prompt_rate_estimated = false;                     // "promptRateEstimated"
  bool completion_rate_estimated = false;                 // "completionRateEstimated"
  std::optional<bool> native_rates_final;                 // "nativeRatesFinal"
  std::optional<double> context_used_percent;             // "contextUsedPercent"
  std::optional<std::uint64_t> max_output_tokens;         // "maxOutputTokens"
  std::optional<std::uint64_t> streamed_output_chars;     // "streamedOutputChars"
  std::optional<std::uint64_t> streamed_reasoning_chars;  // "streamedReasoningChars"
  std::optional<double> prefill_progress_percent;         // "prefillProgressPercent"
  std::optional<std::uint64_t> prefill_processed_tokens;  // "prefillProcessedTokens"
  std::optional<double> prefill_tokens_per_second;        // "prefillTokensPerSecond"
  std::optional<std::uint64_t> prefill_elapsed_ms;        // "prefillElapsedMs"
  std::optional<std::uint64_t> prefill_eta_seconds;       // "prefillEtaSeconds"
  std::optional<std::uint64_t> draft_accepted_tokens;     // "draftAcceptedTokens"
  std::optional<std::uint64_t> draft_generated_tokens;    // "draftGeneratedTokens"
  std::optional<double> draft_acceptance_percent;         // "draftAcceptancePercent"
  std::optional<double> draft_mean_accepted_length;       // "draftMeanAcceptedLength"

  bool operator==(const InferenceMetrics&) const = default;
};

// One log entry. JSON keys are the camelCase names noted, in this order, all always present;
// an absent value is written as null.
struct InferenceLogEntry {
  // Every optional field absent, all metrics absent, id and timestamp 0 until pushed.
  InferenceLogEntry(std::string request_id, LogLevel level, std::string stage, std::string message);

  // The same with the level "warning".
  static InferenceLogEntry warning(std::string request_id, std::string stage, std::string message);

  std::uint64_t id = 0;                         // "id": given when pushed; the first of a run is 1
  std::uint64_t timestamp_ms = 0;               // "timestampMs": wall-clock Unix ms of the push
  std::string request_id;                       // "requestId": "req-<n>" or a background id
  LogLevel level;                               // "level"
  std::string stage;                            // "stage": snake_case, e.g. "prefill"
  std::string message;                          // "message": human-readable
  std::optional<std::string> model;             // "model"
  std::optional<bool> stream;                   // "stream": whether the client asked to stream
  std::optional<std::uint64_t> elapsed_ms;      // "elapsedMs": since the request started
  std::optional<std::uint16_t> status_code;     // "statusCode": HTTP status of the answer
  std::optional<std::uint64_t> bytes;           // "bytes": bytes relayed
  std::optional<std::uint64_t> chunks;          // "chunks": stream chunks relayed
  std::optional<std::uint64_t> ttft_ms;         // "ttftMs": time to the first token
  std::optional<std::uint32_t> context_window;  // "contextWindow": the engine's context size
  InferenceMetrics metrics;                     // "metrics": always an object

  bool operator==(const InferenceLogEntry&) const = default;
};

// The metrics as JSON, keys in declared order; absent and non-finite values are null.
nlohmann::ordered_json inference_metrics_json(const InferenceMetrics& metrics);

// The entry as JSON, keys in declared order; absent and non-finite values are null. This is
// the form of the "inference-log" event, the log commands and the log routes.
nlohmann::ordered_json inference_log_entry_json(const InferenceLogEntry& entry);

}  // namespace vellumo::core

/*
 * Takes an inference log entry through a fixed sequence: push_inference_event stamps it, derives a
 * failure diagnostic or, for a successful response, a token-usage record and a benchmark sample,
 * then keeps it in the ring and emits it to the window. Stamping must come first, since the usage
 * record, the sample and the ring's copy carry the stamped time. The usage record is appended by a
 * posted task, while the diagnostic is recorded on the calling thread.
 */
#include "core/inference_log.h"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "core/diagnostics.h"
#include "core/runtime_state.h"
#include "api/routes/token_usage_ledger.h"
#include "gpu/vgpu_settings_state.h"

namespace vellumo::core {

namespace {

// Searched from front to back, so position decides when a message holds several of these:
// "engine_failure: GPU_UNSAFE" is filed under GPU_UNSAFE, which stands earlier.
constexpr std::array<std::string_view, 10> kFailureCategories = {
    "invalid_tool_output", "Tool output failed strict validation",
    "GPU_COOLING",         "GPU_UNSAFE",
    "GPU_TELEMETRY_LOST",  "RAM_PRESSURE",
    "MODEL_NOT_READY",     "resource_guard",
    "engine_failure",      "engine_timeout",
};

void record_request_failure(const Clock& clock, const InferenceLogEntry& entry) {
  if (entry.level != LogLevel::warning && entry.level != LogLevel::error) {
    return;
  }
  // A generic map, so the fields are written in sorted order.
  nlohmann::json fields;
  const auto category = failure_category(entry.message);
  // A missing category becomes null instead of leaving the key out, so the record has the same
  // five fields each time; status below is treated alike.
  fields["category"] = category ? nlohmann::json(*category) : nlohmann::json(nullptr);
  fields["level"] = log_level_name(entry.level);
  fields["request_id"] = entry.request_id;
  fields["stage"] = entry.stage;
  fields["status"] = entry.status_code ? nlohmann::json(*entry.status_code) : nlohmann::json(nullptr);
  record_diagnostic_event(clock, "request_failure", fields);
}

// Both conditions count: a success entry of another stage yields no usage record and no sample.
bool is_successful_response(const InferenceLogEntry& entry) {
  return entry.level == LogLevel::success && entry.stage == "response";
}

// An entry without a model is booked under "Unknown"; token counts are passed on as they are,
// empty ones included.
gateway::UsageRecord usage_record_of(const InferenceLogEntry& entry) {
  const InferenceMetrics& m = entry.metrics;
  // Rates flagged as estimated stay empty. Otherwise prompt_tokens_per_second is preferred and the
  // prefill rate fills in: with the first empty and the second at 850.0, 850.0 is recorded.
  std::optional<double> prompt_rate;
  if (!m.prompt_rate_estimated) {
    prompt_rate = m.prompt_tokens_per_second ? m.prompt_tokens_per_second
                                             : m.prefill_tokens_per_second;
  }
  std::optional<double> completion_rate;
  if (!m.completion_rate_estimated) {
    completion_rate = m.completion_tokens_per_second;
  }
  return gateway::UsageRecord{
      .timestamp_ms = entry.timestamp_ms,
      .model = entry.model.value_or("Unknown"),
      .prompt_tokens = m.prompt_tokens,
      .cached_prompt_tokens = m.cached_prompt_tokens,
      .completion_tokens = m.completion_tokens,
      .prompt_tokens_per_second = prompt_rate,
      .completion_tokens_per_second = completion_rate,
      .elapsed_ms = entry.elapsed_ms,
  };
}

void record_token_usage(RuntimeState& state, const InferenceLogEntry& entry) {
  // The record is built before posting and owned by the task, which therefore holds no reference
  // to entry, whose lifetime may end before the task runs.
  state.token_usage_writer.post([record = usage_record_of(entry)] {
    if (auto appended = gateway::append_usage_record(record); !appended) {
      log_error("Cannot persist token usage: {}", appended.error());
    }
  });
}

// NaN and infinity are refused by isfinite, zero and negative rates by the comparison, so none of
// them counts as measured.
bool is_measured_rate(const std::optional<double>& rate) {
  return rate && std::isfinite(*rate) && *rate > 0.0;
}

// Both rates measured by the engine, neither estimated, so the sample describes the hardware.
bool has_benchmark_rates(const InferenceMetrics& m) {
  return !m.prompt_rate_estimated && !m.completion_rate_estimated &&
         is_measured_rate(m.prompt_tokens_per_second) &&
         is_measured_rate(m.completion_tokens_per_second);
}

// Needs measured rates, a loaded model and an active placement, and returns quietly when one is
// missing. The rate check also guards the dereferences of both rates below.
void record_benchmark(RuntimeState& state, const InferenceLogEntry& entry) {
  if (!has_benchmark_rates(entry.metrics)) {
    return;
  }
  // Each copied under its own read lock, one after the other.
  const auto model = state.loaded_model.get();
  // The first test covers a read that failed, the second a read that found nothing stored.
  if (!model || !*model) {
    return;
  }
  const auto placement = state.vgpu_active.get();
  if (!placement || !*placement) {
    return;
  }
  gpu::record_benchmark_sample(
      state, gpu::BenchmarkSample{
                 .model = (*model)->model_path,
                 .context = (*model)->context,
                 .profile = (*placement)->profile,
                 .prompt_tps = *entry.metrics.prompt_tokens_per_second,
                 .generation_tps = *entry.metrics.completion_tokens_per_second,
                 .ttft_ms = entry.ttft_ms,
                 .timestamp_ms = entry.timestamp_ms,
             });
}

void send_to_window(const RuntimeState& state, const InferenceLogEntry& entry) {
  // Copied out so that the sink runs without the handle's lock held.
  const auto sink = state.app_handle.get();
  if (!sink || !*sink) {
    return;
  }
  (*sink)->emit("inference-log", inference_log_entry_json(entry));
}

}  // namespace

// A substring search, so the category may stand anywhere in the message. The returned view points
// at a string literal and stays valid after message is gone.
std::optional<std::string_view> failure_category(std::string_view message) {
  for (const std::string_view category : kFailureCategories) {
    if (message.find(category) != std::string_view::npos) {
      return category;
    }
  }
  return std::nullopt;
}

void push_inference_event(RuntimeState& state, InferenceLogEntry entry, const Clock& clock) {
  entry.id = state.take_log_id();
  entry.timestamp_ms = clock.wall_epoch_ms();
  record_request_failure(clock, entry);
  if (is_successful_response(entry)) {
    record_token_usage(state, entry);
    record_benchmark(state, entry);
  }
  // A poisoned ring lock loses the entry; its readers report the lock failure.
  (void)state.inference_log.with([&](InferenceLogRing& ring) { ring.keep(entry); });
  // A second clock reading, so it can differ from entry.timestamp_ms. Relaxed ordering keeps the
  // store atomic but orders no other data with it.
  state.last_event_ms.store(clock.wall_epoch_ms(), std::memory_order_relaxed);
  send_to_window(state, entry);
}

}  // namespace vellumo::core

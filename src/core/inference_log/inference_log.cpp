/*
 * Runs an inference entry through stamping, a diagnostic for warnings and errors, the registered
 * listeners for successful responses, the ring and finally the window. Listeners are called in
 * their stored order on the caller's thread, so this code needs no knowledge of the subsystems
 * behind them. The entry is lent by reference until the last step, which takes it over.
 */
#include "core/inference_log/inference_log.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/record_json.h"
#include "core/diagnostics.h"
#include "core/runtime_state.h"

namespace vellumo::core {

namespace {

// Order is priority: "resource_guard: RAM_PRESSURE" gives RAM_PRESSURE, although resource_guard
// comes first in the message.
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
  fields["category"] = nullable_map_json(category);
  fields["level"] = log_level_name(entry.level);
  fields["request_id"] = entry.request_id;
  fields["stage"] = entry.stage;
  fields["status"] = nullable_map_json(entry.status_code);
  record_diagnostic_event(clock, "request_failure", fields);
}

bool is_successful_response(const InferenceLogEntry& entry) {
  return entry.level == LogLevel::success && entry.stage == "response";
}

// Taken by value so that the entry can move into the payload, which the sink may run after the
// caller has returned.
void send_to_window(const RuntimeState& state, InferenceLogEntry entry) {
  // Copied out so that the sink runs without the handle's lock held.
  const auto sink = state.app_handle.get();
  if (!sink || !*sink) {
    return;
  }
  (*sink)->emit("inference-log",
                [entry = std::move(entry)] { return inference_log_entry_json(entry); });
}

}  // namespace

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
    for (const auto& listener : state.answer_listeners) {
      // The call is synchronous, so a slow listener delays the ring and the window event for this
      // entry.
      listener->on_answer(state, entry);
    }
  }
  // A poisoned ring lock loses the entry; its readers report the lock failure.
  (void)state.inference_log.with([&](InferenceLogRing& ring) { ring.keep(entry); });
  state.last_event_ms.store(clock.wall_epoch_ms(), std::memory_order_relaxed);
  // The move belongs in the last step: the listeners and the ring have read entry by now, and
  // nothing reads it afterwards.
  send_to_window(state, std::move(entry));
}

}  // namespace vellumo::core

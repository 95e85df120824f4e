/*
 * Merges a new entry with what is already stored for its request, so a sparse progress line does
 * not lose numbers measured earlier. The two carry steps read the stored entries and change only
 * the new one; then the running entry it supersedes is erased and the ring is trimmed before the
 * append. Carrying has to come before erasing, because the entry to be erased may be the very
 * source of the numbers.
 */
#include "core/inference_log/inference_log_ring.h"

#include <fmt/format.h>

#include <algorithm>

namespace vellumo::core {

namespace {

std::uint32_t attempt_of(const InferenceLogEntry& entry) {
  return entry.metrics.engine_attempt.value_or(1);
}

// An earlier running entry of the same request, stage, stream flag and engine attempt.
bool continues(const InferenceLogEntry& earlier, const InferenceLogEntry& entry) {
  // Both callers require a known stream flag on `entry`, so an earlier entry whose flag is absent
  // never matches.
  return earlier.level == LogLevel::running && earlier.request_id == entry.request_id &&
         earlier.stage == entry.stage && earlier.stream == entry.stream &&
         attempt_of(earlier) == attempt_of(entry);
}

bool is_running_with_stream(const InferenceLogEntry& entry, std::string_view stage) {
  return entry.level == LogLevel::running && entry.stage == stage && entry.stream.has_value();
}

template <class Predicate>
const InferenceLogEntry* newest_where(const std::deque<InferenceLogEntry>& entries,
                                      Predicate predicate) {
  // The pointer refers into the deque, so it must be used before the deque is changed.
  const auto found = std::find_if(entries.rbegin(), entries.rend(), predicate);
  return found == entries.rend() ? nullptr : &*found;
}

template <class T>
void fill_missing(std::optional<T>& value, const std::optional<T>& earlier) {
  if (!value) {
    value = earlier;
  }
}

void carry_prefill_progress(const std::deque<InferenceLogEntry>& entries,
                            InferenceLogEntry& entry) {
  if (!is_running_with_stream(entry, "prefill") || entry.metrics.prefill_progress_percent) {
    return;
  }
  const InferenceLogEntry* earlier = newest_where(entries, [&](const InferenceLogEntry& e) {
    return continues(e, entry) && e.metrics.prefill_progress_percent.has_value();
  });
  if (earlier == nullptr) {
    return;
  }
  const InferenceMetrics& from = earlier->metrics;
  InferenceMetrics& to = entry.metrics;
  // All five are overwritten together, absent values included, so they describe one measurement.
  // Stored with this entry, they can be carried on again after the entry that measured them is
  // gone.
  to.prefill_progress_percent = from.prefill_progress_percent;
  to.prefill_processed_tokens = from.prefill_processed_tokens;
  to.prefill_tokens_per_second = from.prefill_tokens_per_second;
  to.prefill_elapsed_ms = from.prefill_elapsed_ms;
  to.prefill_eta_seconds = from.prefill_eta_seconds;
  // fmt's shortest round-trip form: 40.0 reads "40", 41.5 reads "41.5".
  entry.message += fmt::format(" • last measured Prefill {}%", *from.prefill_progress_percent);
}

void carry_generation_counters(const std::deque<InferenceLogEntry>& entries,
                               InferenceLogEntry& entry) {
  if (!is_running_with_stream(entry, "generation")) {
    return;
  }
  const InferenceLogEntry* earlier =
      newest_where(entries, [&](const InferenceLogEntry& e) { return continues(e, entry); });
  if (earlier == nullptr) {
    return;
  }
  const InferenceMetrics& from = earlier->metrics;
  InferenceMetrics& to = entry.metrics;
  fill_missing(to.completion_tokens, from.completion_tokens);
  // Once the entry states whether its rates are the engine's own, it keeps them as they are.
  if (!to.completion_tokens_per_second && !to.native_rates_final) {
    // The estimate flag travels with its rate, so a carried estimate is not shown as a measured
    // value.
    to.completion_tokens_per_second = from.completion_tokens_per_second;
    to.completion_rate_estimated = from.completion_rate_estimated;
  }
  fill_missing(to.total_tokens, from.total_tokens);
  fill_missing(to.streamed_output_chars, from.streamed_output_chars);
  fill_missing(to.streamed_reasoning_chars, from.streamed_reasoning_chars);
}

void drop_replaced_running_entry(std::deque<InferenceLogEntry>& entries,
                                 const InferenceLogEntry& entry) {
  if (entry.level != LogLevel::running ||
      (entry.stage != "prefill" && entry.stage != "generation")) {
    return;
  }
  // Looser than continues(): stream flag and engine attempt are ignored. A running "generation"
  // entry of attempt 2 thus replaces that of attempt 1, yet inherits none of its counters.
  const auto replaced = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
    return e.level == LogLevel::running && e.request_id == entry.request_id &&
           e.stage == entry.stage;
  });
  if (replaced != entries.end()) {
    entries.erase(replaced);
  }
}

}  // namespace

InferenceLogRing::InferenceLogRing() = default;

void InferenceLogRing::keep(InferenceLogEntry& entry) {
  carry_prefill_progress(entries_, entry);
  carry_generation_counters(entries_, entry);
  drop_replaced_running_entry(entries_, entry);
  if (entries_.size() >= kCapacity) {
    // Makes room for the append: with 500 entries held, 500 - 500 + 1 = 1 is dropped, leaving 499.
    entries_.erase(entries_.begin(),
                   entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - kCapacity + 1));
  }
  entries_.push_back(entry);
}

}  // namespace vellumo::core

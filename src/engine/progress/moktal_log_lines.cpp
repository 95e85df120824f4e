#include "engine/progress/moktal_log_lines.h"

#include <cstdint>

#include "base/saturating.h"
#include "engine/progress/log_line_labels.h"

namespace vellumo::engine {

namespace {

// Throughput windows that prefilled fewer tokens than this are too small to show a rate of
// their own; they only advance the totals of a prefill already shown.
constexpr std::uint64_t kMinShownPrefillCount = 256;

// The bound request's final line: the totals with the final rates, and the follower finishes.
bool apply_done_line(EngineLogFollower& follower, std::string_view line) {
  if (unsigned_after_label(line, "req#") != follower.task) {
    return false;
  }
  EngineLiveMetrics& metrics = follower.metrics;
  if (const auto rate = decimal_after_label(line, "prefill ")) {
    metrics.prefill = PrefillProgress{.processed_tokens = follower.moktal_prefill_tokens,
                                      .percent = 100,
                                      .tokens_per_second = *rate,
                                      .elapsed_ms = follower.moktal_prefill_ms,
                                      .percent_known = true};
  }
  const auto decode_rate = decimal_after_label(line, "decode ");
  const auto generated = output_count(line);
  if (decode_rate && generated) {
    metrics.decode = DecodeProgress{.tokens = *generated, .tokens_per_second = *decode_rate};
  }
  metrics.eta_seconds.reset();
  follower.finished = true;
  return true;
}

// A large prefill window: the totals at this window's rate, with no prompt size to give a
// percentage.
bool show_prefill_rate(EngineLogFollower& follower, double rate) {
  const PrefillProgress shown{.processed_tokens = follower.moktal_prefill_tokens,
                              .percent = 0,
                              .tokens_per_second = rate,
                              .elapsed_ms = follower.moktal_prefill_ms,
                              .percent_known = false};
  if (follower.metrics.prefill == shown) {
    return false;
  }
  follower.metrics.prefill = shown;
  return true;
}

// A small prefill window: only the totals of the prefill already shown move.
bool advance_prefill_totals(PrefillProgress& prefill, const EngineLogFollower& follower) {
  if (prefill.processed_tokens == follower.moktal_prefill_tokens &&
      prefill.elapsed_ms == follower.moktal_prefill_ms) {
    return false;
  }
  prefill.processed_tokens = follower.moktal_prefill_tokens;
  prefill.elapsed_ms = follower.moktal_prefill_ms;
  return true;
}

bool apply_throughput_decode(EngineLogFollower& follower, std::string_view line) {
  const auto rate = decimal_after_label(line, "decode ");
  const auto count = paren_count_after_label(line, "decode ");
  if (!rate || !count) {
    return false;
  }
  follower.moktal_decode_tokens = saturating_add(follower.moktal_decode_tokens, *count);
  const DecodeProgress decode{.tokens = follower.moktal_decode_tokens, .tokens_per_second = *rate};
  if (follower.metrics.decode == decode) {
    return false;
  }
  follower.metrics.decode = decode;
  return true;
}

// A throughput line, whichever request it measured: the engine serves one request at a time.
bool apply_throughput_line(EngineLogFollower& follower, std::string_view line) {
  if (const auto window_seconds = decimal_after_label(line, "throughput |")) {
    follower.moktal_prefill_ms =
        saturating_add(follower.moktal_prefill_ms, truncate_saturating(*window_seconds * 1000));
  }
  bool changed = false;
  const auto prefill_rate = decimal_after_label(line, "prefill ");
  const auto prefill_count = paren_count_after_label(line, "prefill ");
  if (prefill_rate && prefill_count) {
    follower.moktal_prefill_tokens = saturating_add(follower.moktal_prefill_tokens, *prefill_count);
    if (*prefill_count >= kMinShownPrefillCount) {
      changed = show_prefill_rate(follower, *prefill_rate);
    } else if (!follower.metrics.prefill) {
      return false;
    } else {
      changed = advance_prefill_totals(*follower.metrics.prefill, follower);
    }
  }
  if (follower.metrics.prefill) {
    changed = apply_throughput_decode(follower, line) || changed;
  }
  return changed;
}

}  // namespace

bool apply_moktal_line(EngineLogFollower& follower, std::string_view line) {
  if (has_label(line, " started |")) {
    if (!follower.task) {
      follower.task = unsigned_after_label(line, "req#");
    }
    return false;
  }
  if (!follower.task) {
    return false;
  }
  if (has_label(line, " done |")) {
    return apply_done_line(follower, line);
  }
  if (has_label(line, " throughput |")) {
    return apply_throughput_line(follower, line);
  }
  return false;
}

}  // namespace vellumo::engine

/*
 * Takes the runner's own counts and times out of one event and puts them into the request's
 * metrics, all or nothing. The figures are first gathered in a local struct and checked against
 * each other; the metrics are touched only once the whole set has passed, so a partial or
 * contradictory event leaves them as they were.
 */
#include "chat/forwarding/native_metrics.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "engine/progress/log_line_labels.h"

namespace vellumo::chat {

namespace {

constexpr std::uint64_t kMaxSlot = 3;
constexpr std::uint64_t kMaxTokens = 65'536;

struct NativeFigures {
  std::uint64_t slot = 0, prompt = 0, completion = 0, reused = 0, read = 0;
  double prompt_ms = 0, decode_ms = 0;
};

// The result points into `event` and is valid only as long as that is. contains() is asked first
// because at() throws on a missing path.
const nlohmann::json* member_at(const nlohmann::json& event, const char* pointer) {
  const nlohmann::json::json_pointer path(pointer);
  return event.contains(path) ? &event.at(path) : nullptr;
}

bool read_count(const nlohmann::json* object, const char* name, std::uint64_t& out) {
  if (object == nullptr || !object->is_object()) return false;
  const auto member = object->find(name);
  // In parsed JSON only a non-negative integer passes: 12 is taken, while -1, 12.0 and a quoted 12
  // are refused.
  if (member == object->end() || !member->is_number_unsigned()) return false;
  out = member->get<std::uint64_t>();
  return true;
}

bool read_time(const nlohmann::json* object, const char* name, double& out) {
  if (object == nullptr || !object->is_object()) return false;
  const auto member = object->find(name);
  if (member == object->end() || !member->is_number()) return false;
  out = member->get<double>();
  // `out` is already written when this test fails; the caller then drops the whole struct.
  return std::isfinite(out) && out >= 0;
}

std::optional<NativeFigures> native_figures(const nlohmann::json& event) {
  const nlohmann::json* batch = member_at(event, "/vellumo_metrics/native_batch");
  const nlohmann::json* timings = member_at(event, "/vellumo_metrics/native_timings");
  NativeFigures f;
  // Stops at the first member that cannot be read, leaving the later fields at zero, so the values
  // count only when `present` is true.
  const bool present = read_count(batch, "slot", f.slot) && read_count(batch, "prompt_tokens", f.prompt) &&
                       read_count(batch, "completion_tokens", f.completion) &&
                       read_count(batch, "reused", f.reused) && read_count(timings, "read", f.read) &&
                       read_time(timings, "prompt_ms", f.prompt_ms) &&
                       read_time(timings, "decode_ms", f.decode_ms);
  // The order keeps the unsigned subtractions from wrapping: completion is bounded before it is
  // taken from kMaxTokens, and reused is compared with prompt before it is taken from it. A
  // completion of 536 leaves room for a prompt of 65,000; a prompt of 1000 with 800 reused must
  // report 200 read.
  const bool consistent = present && f.slot <= kMaxSlot && f.prompt > 0 &&
                          f.completion <= kMaxTokens && f.prompt <= kMaxTokens - f.completion &&
                          f.reused <= f.prompt && f.read == f.prompt - f.reused;
  if (!consistent) {
    return std::nullopt;
  }
  return f;
}

}  // namespace

void read_native_metrics(const nlohmann::json& event, core::InferenceMetrics& metrics) {
  if (!event.is_object()) {
    return;
  }
  const auto f = native_figures(event);
  if (!f) {
    return;
  }
  metrics.context_prompt_tokens = f->prompt;
  metrics.prompt_tokens = f->prompt;
  metrics.cached_prompt_tokens = f->reused;
  metrics.evaluated_prompt_tokens = f->read;
  metrics.completion_tokens = f->completion;
  metrics.total_tokens = f->prompt + f->completion;
  metrics.prefill_progress_percent = 100.0;
  metrics.prefill_processed_tokens = f->prompt;
  metrics.prefill_elapsed_ms = engine::truncate_saturating(f->prompt_ms);
  // The rate covers the tokens read, not the reused ones: 200 read in 400 ms is 500 tok/s. A zero
  // time or a fully reused prompt keeps the earlier rates and avoids dividing by zero.
  if (f->prompt_ms > 0 && f->read > 0) {
    const double rate = static_cast<double>(f->read) * 1000.0 / f->prompt_ms;
    metrics.prefill_tokens_per_second = rate;
    metrics.prompt_tokens_per_second = rate;
  }
  if (f->completion > 0 && f->decode_ms > 0) {
    metrics.completion_tokens_per_second = static_cast<double>(f->completion) * 1000.0 / f->decode_ms;
  }
  metrics.prompt_rate_estimated = false;
  metrics.native_rates_final = true;
}

}  // namespace vellumo::chat

/*
 * Reads JSON progress records from an engine log and folds them into a request's live metrics. A
 * line passes a strict parse, an event name test and a task match before its record is applied.
 * Applying checks the members first, then whether the record can follow the figures already
 * stored, and builds the new state in a copy, so a rejected record leaves the stored metrics as
 * they were. Those metrics are the memory between calls: token counts may not fall, and nothing is
 * accepted after a done record.
 */
#include "engine/progress/native_progress_lines.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json_strict.h"
#include "base/utf8.h"
#include "engine/progress/log_line_labels.h"
#include "engine/progress/prefill_eta.h"

namespace vellumo::engine {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxPromptTokens = 65'536;
constexpr std::uint64_t kMaxGeneratedTokens = 65'536;

enum class NativePhase { prefill, decode, done };

// A member that may be left out but must be a number when present.
struct OptionalNumber {
  // Starts true so that a default-built value stands for a member left out, which is acceptable;
  // only a present member of another type clears it.
  bool well_typed = true;
  std::optional<double> value;
};

// The checked members of one progress record.
struct NativeRecord {
  std::uint64_t prompt = 0;
  std::uint64_t processed = 0;
  std::uint64_t reused = 0;
  double elapsed_ms = 0;
  std::optional<double> rate;
  NativePhase phase = NativePhase::prefill;
  std::uint64_t generated = 0;  // decode phases only
  std::optional<double> decode_rate;
};

std::optional<std::uint64_t> unsigned_member(const json& record, const char* key) {
  const auto found = record.find(key);
  // In nlohmann::json a whole number without a minus sign parses as unsigned, so -1, 5.0 and a
  // number beyond 64 bits give none here, as a missing key does.
  if (found == record.end() || !found->is_number_unsigned()) {
    return std::nullopt;
  }
  return found->get<std::uint64_t>();
}

std::optional<std::string> string_member(const json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<double> number_member(const json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_number()) {
    return std::nullopt;
  }
  return found->get<double>();
}

OptionalNumber optional_number_member(const json& record, const char* key) {
  if (!record.contains(key)) {
    return {};
  }
  const auto value = number_member(record, key);
  // A present null or string ends up with well_typed false and no value, which makes the callers
  // reject the whole record rather than treat the rate as left out.
  return {.well_typed = value.has_value(), .value = value};
}

std::optional<NativePhase> phase_member(const json& record) {
  const auto name = string_member(record, "phase");
  if (name == "prefill") {
    return NativePhase::prefill;
  }
  if (name == "decode") {
    return NativePhase::decode;
  }
  if (name == "done") {
    return NativePhase::done;
  }
  // Other names, "start" among them, give none, so a start record can bind a task but never
  // becomes figures.
  return std::nullopt;
}

bool is_positive_rate(const std::optional<double>& rate) {
  return rate && std::isfinite(*rate) && *rate > 0;
}

// The decode members, which only the decode phases carry and need.
bool read_decode_members(const json& value, NativeRecord& record) {
  const auto generated = unsigned_member(value, "generated");
  const auto decode_rate = optional_number_member(value, "decode_rate");
  if (!generated || *generated > kMaxGeneratedTokens || !decode_rate.well_typed) {
    return false;
  }
  record.generated = *generated;
  record.decode_rate = decode_rate.value;
  return true;
}

// The record's members when every one has its type and lies within its bounds.
std::optional<NativeRecord> read_native_record(const json& value) {
  const auto prompt = unsigned_member(value, "prompt");
  const auto processed = unsigned_member(value, "processed");
  const auto reused = unsigned_member(value, "reused");
  const auto elapsed_ms = number_member(value, "elapsed_ms");
  const auto rate = optional_number_member(value, "rate");
  const auto phase = phase_member(value);
  // Later code leans on reused <= processed <= prompt with prompt at least 1: the unsigned
  // subtractions cannot wrap, and the percentage has a nonzero divisor and stays at or below 100.
  if (!prompt || *prompt < 1 || *prompt > kMaxPromptTokens || !processed || *processed > *prompt ||
      !reused || *reused > *processed || !elapsed_ms || !std::isfinite(*elapsed_ms) ||
      *elapsed_ms < 0 || !rate.well_typed || !phase) {
    return std::nullopt;
  }
  NativeRecord record{.prompt = *prompt,
                      .processed = *processed,
                      .reused = *reused,
                      .elapsed_ms = *elapsed_ms,
                      .rate = rate.value,
                      .phase = *phase};
  if (*phase != NativePhase::prefill && !read_decode_members(value, record)) {
    return std::nullopt;
  }
  return record;
}

// Whether the record can follow what is stored: the same prompt and reuse of a run not yet
// done, and no fewer tokens processed than already shown.
bool continues_stored_run(const NativeRecord& record, const EngineLiveMetrics& metrics) {
  if (metrics.native && (metrics.native->prompt_tokens != record.prompt ||
                         metrics.native->reused_tokens != record.reused || metrics.native->done)) {
    return false;
  }
  // An equal count passes, so an identical prefill record is not refused here; it is later
  // reported as no change.
  return !metrics.prefill || record.processed >= metrics.prefill->processed_tokens;
}

// The prefill part of the record, with the time left while prefill still runs.
void apply_prefill_part(const NativeRecord& record, EngineLiveMetrics& next,
                        NativeProgressDetail& detail) {
  // A rate counts only when tokens beyond the reused ones were processed; otherwise 0 is stored
  // with the flag cleared, and the record still stands.
  detail.prefill_rate_valid = is_positive_rate(record.rate) && record.processed > record.reused;
  detail.prefill_rate = detail.prefill_rate_valid ? *record.rate : 0;
  detail.prompt_tokens = record.prompt;
  detail.reused_tokens = record.reused;
  detail.new_tokens = record.processed - record.reused;
  next.prefill = PrefillProgress{
      .processed_tokens = record.processed,
      .percent = static_cast<double>(record.processed) * 100 / static_cast<double>(record.prompt),
      .tokens_per_second = detail.prefill_rate,
      .elapsed_ms = truncate_saturating(record.elapsed_ms),
      .percent_known = true};
  next.eta_seconds.reset();
  if (record.phase == NativePhase::prefill && record.prompt > record.processed &&
      detail.prefill_rate_valid) {
    // With prompt 1000, processed 250, reused 50 and rate 100, the record shows 25 % and 200 new
    // tokens, and 750 / 100 = 7.5 seconds go into the bounding.
    next.eta_seconds = bounded_eta_seconds(static_cast<double>(record.prompt - record.processed) /
                                           detail.prefill_rate);
  }
}

// The decode part of a "decode" or "done" record; false when it cannot follow the stored one.
bool apply_decode_part(const NativeRecord& record, EngineLiveMetrics& next,
                       NativeProgressDetail& detail) {
  // Decode figures are taken only once the whole prompt is processed, and the generated count may
  // stay equal but not drop.
  if (record.processed != record.prompt ||
      (next.decode && record.generated < next.decode->tokens)) {
    return false;
  }
  detail.decode_rate_valid = is_positive_rate(record.decode_rate) && record.generated > 0;
  detail.decode_rate = detail.decode_rate_valid ? *record.decode_rate : 0;
  detail.decoding = record.phase == NativePhase::decode;
  detail.done = record.phase == NativePhase::done;
  next.decode = DecodeProgress{.tokens = record.generated, .tokens_per_second = detail.decode_rate};
  return true;
}

bool is_progress_event(const json& value) {
  return string_member(value, "event") == "brambledex_progress";
}

}  // namespace

bool apply_native_progress_record(const json& value, EngineLiveMetrics& metrics) {
  const auto record = read_native_record(value);
  if (!record || !continues_stored_run(*record, metrics)) {
    return false;
  }
  EngineLiveMetrics next = metrics;
  NativeProgressDetail detail;
  apply_prefill_part(*record, next, detail);
  if (record->phase == NativePhase::prefill) {
    // Prefill is over once decoding was reported.
    if (metrics.decode) {
      return false;
    }
  } else if (!apply_decode_part(*record, next, detail)) {
    return false;
  }
  next.native = detail;
  // Compared before the assignment, since afterwards the two would be equal.
  const bool changed = next != metrics;
  metrics = next;
  return changed;
}

bool apply_native_json_line(EngineLogFollower& follower, std::string_view line) {
  // Only an object can be a progress record; other lines need not go through the parser.
  if (!trim_unicode_whitespace(line).starts_with('{')) {
    return false;
  }
  const auto value = parse_strict(line);
  if (!value || !is_progress_event(*value)) {
    return false;
  }
  const auto task = unsigned_member(*value, "task");
  // Binding comes before the task test below, so the start line passes it with its own id. A start
  // without an unsigned task leaves the follower unbound, and a later start does not rebind one
  // already bound.
  if (!follower.task && string_member(*value, "phase") == "start") {
    follower.task = task;
  }
  if (!follower.task || task != follower.task) {
    return false;
  }
  const bool changed = apply_native_progress_record(*value, follower.metrics);
  // Read from the stored metrics, so a done record that was rejected does not finish the follower.
  if (follower.metrics.native && follower.metrics.native->done) {
    follower.finished = true;
  }
  return changed;
}

}  // namespace vellumo::engine

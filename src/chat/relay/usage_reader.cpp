/*
 * Turns one event into metrics in a fixed order: reasoning characters, "usage", "timings", the
 * derived prompt count, then the copy into the metrics. ReportedUsage must live as long as the
 * answer, because the derivation works on the counts known so far and not just on those of the
 * current event. It is repeated for each object event, so a late count corrects an earlier result.
 * Reasoning characters add up instead, so reading an event twice would count them twice.
 */
#include "chat/relay/usage_reader.h"

#include <cmath>
#include <string>

#include "chat/relay/relay_counts.h"

namespace vellumo::chat {

namespace {

// Replaces `slot` with the member `name` of `object` when that is an unsigned integer.
void take_count(const nlohmann::json& object, const char* name, std::optional<std::uint64_t>& slot) {
  const auto member = object.find(name);
  // The parser stores a non-negative integer as unsigned, so -1, 12.0 and "12" all leave the slot
  // as it was.
  if (member != object.end() && member->is_number_unsigned()) {
    slot = member->get<std::uint64_t>();
  }
}

// Replaces `slot` with the member `name` when that is a finite number: a rate the engine
// measured, so it is no longer an estimate.
void take_rate(const nlohmann::json& object, const char* name, std::optional<double>& slot,
               bool& estimated) {
  const auto member = object.find(name);
  if (member != object.end() && member->is_number() && std::isfinite(member->get<double>())) {
    slot = member->get<double>();
    estimated = false;
  }
}

std::uint64_t string_chars(const nlohmann::json& value) {
  return value.is_string() ? utf8_char_count(value.get_ref<const std::string&>()) : 0;
}

void add_reasoning_chars(const nlohmann::json& event, core::InferenceMetrics& metrics) {
  const auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array()) {
    return;
  }
  for (const auto& choice : *choices) {
    const auto delta = choice.is_object() ? choice.find("delta") : choice.end();
    if (!choice.is_object() || delta == choice.end() || !delta->is_object()) {
      continue;
    }
    // Only a missing "reasoning_content" leads to "reasoning", so a delta that carries both is
    // counted once.
    auto reasoning = delta->find("reasoning_content");
    if (reasoning == delta->end()) {
      reasoning = delta->find("reasoning");
    }
    if (reasoning != delta->end()) {
      // A member that is not a string adds 0, yet still turns an unset count into 0.
      metrics.streamed_reasoning_chars =
          saturating_add(metrics.streamed_reasoning_chars.value_or(0), string_chars(*reasoning));
    }
  }
}

void read_usage(const nlohmann::json& usage, ReportedUsage& reported) {
  take_count(usage, "prompt_tokens", reported.prompt_tokens);
  take_count(usage, "completion_tokens", reported.completion_tokens);
  take_count(usage, "total_tokens", reported.total_tokens);
  if (const auto details = usage.find("prompt_tokens_details");
      details != usage.end() && details->is_object()) {
    take_count(*details, "cached_tokens", reported.cached_tokens);
  }
}

void read_timings(const nlohmann::json& timings, ReportedUsage& reported,
                  core::InferenceMetrics& metrics) {
  take_count(timings, "prompt_n", reported.evaluated_tokens);
  // Shares its slot with the "completion_tokens" of "usage"; as the timings are read second,
  // predicted_n wins when one event has both.
  take_count(timings, "predicted_n", reported.completion_tokens);
  take_rate(timings, "prompt_per_second", metrics.prompt_tokens_per_second,
            metrics.prompt_rate_estimated);
  take_rate(timings, "predicted_per_second", metrics.completion_tokens_per_second,
            metrics.completion_rate_estimated);
}

// A count that was not reported never matches, so missing data cannot confirm a prompt count.
bool equals_sum(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b,
                std::uint64_t value) {
  return a && b && saturating_add(*a, *b) == value;
}

// promptTokens from the reported counts, and whether it agrees with them.
void derive_prompt_tokens(ReportedUsage& reported, core::InferenceMetrics& metrics) {
  const auto& total = reported.total_tokens;
  const auto& completion = reported.completion_tokens;
  // The comparison keeps the unsigned subtraction from wrapping; a total below the completion
  // count falls through to the reported prompt count.
  if (total && completion && *total >= *completion) {
    const std::uint64_t prompt = *total - *completion;
    metrics.prompt_tokens = prompt;
    // Engines may report the prompt with or without its cached part, so several readings count as
    // agreement. With total 120 and completion 20 the prompt is 100: a reported 100 agrees, so
    // does a reported 30 with 70 cached, and so do 70 cached with 30 evaluated. A reported 90 with
    // none of these sums leaves prompt_known false, though the metric is still 100.
    reported.prompt_known = !reported.prompt_tokens || *reported.prompt_tokens == prompt ||
                            equals_sum(reported.cached_tokens, reported.evaluated_tokens, prompt) ||
                            equals_sum(reported.prompt_tokens, reported.cached_tokens, prompt);
  } else if (reported.prompt_tokens) {
    metrics.prompt_tokens = reported.prompt_tokens;
    // More cached than prompt tokens, say 80 of 50, is a contradiction: the 50 is kept but not
    // marked as known.
    reported.prompt_known =
        !reported.cached_tokens || *reported.cached_tokens <= *reported.prompt_tokens;
  }
}

// Runs after derive_prompt_tokens, whose prompt_known and prompt count it reads. Counts not
// reported leave the metrics as they are.
void copy_counts(const ReportedUsage& reported, core::InferenceMetrics& metrics) {
  if (reported.completion_tokens) metrics.completion_tokens = reported.completion_tokens;
  if (reported.cached_tokens) metrics.cached_prompt_tokens = reported.cached_tokens;
  if (reported.evaluated_tokens) metrics.evaluated_prompt_tokens = reported.evaluated_tokens;
  if (reported.total_tokens) {
    metrics.total_tokens = reported.total_tokens;
  } else if (reported.prompt_known && metrics.prompt_tokens && metrics.completion_tokens) {
    // The sum, 50 + 20 = 70 say, goes to the metrics only. Stored in `reported`, it would pass for
    // a total from the engine at the next event.
    metrics.total_tokens = saturating_add(*metrics.prompt_tokens, *metrics.completion_tokens);
  }
}

}  // namespace

void read_usage_and_timings(const nlohmann::json& event, ReportedUsage& reported,
                            core::InferenceMetrics& metrics) {
  if (!event.is_object()) {
    return;
  }
  add_reasoning_chars(event, metrics);
  if (const auto usage = event.find("usage"); usage != event.end() && usage->is_object()) {
    read_usage(*usage, reported);
  }
  if (const auto timings = event.find("timings"); timings != event.end() && timings->is_object()) {
    read_timings(*timings, reported, metrics);
  }
  derive_prompt_tokens(reported, metrics);
  copy_counts(reported, metrics);
}

}  // namespace vellumo::chat

#pragma once
// UsageRecord: one line of the token-usage ledger, token-usage.jsonl.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::api {

// What one successful answer cost and how fast it ran. JSON keys are the camelCase names
// noted, in this order; an absent value, and a rate that is not finite, is written as null.
struct UsageRecord {
  std::uint64_t timestamp_ms = 0;                         // "timestampMs": Unix ms
  std::string model;                                      // "model"
  std::optional<std::uint64_t> prompt_tokens;             // "promptTokens"
  std::optional<std::uint64_t> cached_prompt_tokens;      // "cachedPromptTokens"
  std::optional<std::uint64_t> completion_tokens;         // "completionTokens"
  std::optional<double> prompt_tokens_per_second;         // "promptTokensPerSecond"
  std::optional<double> completion_tokens_per_second;     // "completionTokensPerSecond"
  std::optional<std::uint64_t> elapsed_ms;                // "elapsedMs"

  bool operator==(const UsageRecord&) const = default;
};

// The record as one line of compact JSON, without its line feed. Rates are written in the
// shortest form that reads back to the same value, a whole value with ".0". Never fails:
// invalid UTF-8 in the model is written as U+FFFD.
std::string serialize_usage_record(const UsageRecord& record);

// Reads one line (without its line feed) as a record: a JSON object with "timestampMs" (an
// unsigned 64-bit integer) and "model" (a string); the other keys may be missing or null, and
// unknown keys are ignored. Errors (the strict reader's text): not an object, a repeated key,
// a missing or ill-typed value, anything but white space after the object.
Result<UsageRecord> parse_usage_record(std::string_view line);

}  // namespace vellumo::api

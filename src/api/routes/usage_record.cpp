/*
 * Converts between a UsageRecord and its ledger line. Both directions spell out the same eight
 * keys, so a key renamed in one function must be renamed in the other, and lines already on disk
 * still carry the old name.
 */
#include "api/routes/usage_record.h"

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/json_write.h"
#include "base/record_json.h"

namespace vellumo::api {

std::string serialize_usage_record(const UsageRecord& record) {
  // An ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys in the line; a plain nlohmann::json would sort them.
  nlohmann::ordered_json line;
  line["timestampMs"] = record.timestamp_ms;
  line["model"] = record.model;
  line["promptTokens"] = nullable_json(record.prompt_tokens);
  line["cachedPromptTokens"] = nullable_json(record.cached_prompt_tokens);
  line["completionTokens"] = nullable_json(record.completion_tokens);
  line["promptTokensPerSecond"] = nullable_json(record.prompt_tokens_per_second);
  line["completionTokensPerSecond"] = nullable_json(record.completion_tokens_per_second);
  line["elapsedMs"] = nullable_json(record.elapsed_ms);
  return to_compact(line);
}

Result<UsageRecord> parse_usage_record(std::string_view line) {
  auto value = parse_strict(line);
  if (!value) {
    return fail(std::move(value.error()));
  }
  // The array form of the shared record reader is not a ledger line.
  if (!value->is_object()) {
    return fail("expected a JSON object");
  }
  // Braced initializers are evaluated from first to last, so the fields are asked for in the order
  // written here. The number beside each key is its place in the order serialize_usage_record()
  // writes.
  return read_record(*value, [](RecordReader& r) {
    return UsageRecord{
        .timestamp_ms = r.field<std::uint64_t>("timestampMs", 0),
        .model = r.field<std::string>("model", 1),
        .prompt_tokens = r.optional_field<std::uint64_t>("promptTokens", 2),
        .cached_prompt_tokens = r.optional_field<std::uint64_t>("cachedPromptTokens", 3),
        .completion_tokens = r.optional_field<std::uint64_t>("completionTokens", 4),
        .prompt_tokens_per_second = r.optional_field<double>("promptTokensPerSecond", 5),
        .completion_tokens_per_second = r.optional_field<double>("completionTokensPerSecond", 6),
        .elapsed_ms = r.optional_field<std::uint64_t>("elapsedMs", 7),
    };
  });
}

}  // namespace vellumo::api

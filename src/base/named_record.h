#pragma once
// Readers of records whose errors name the record, as the window and the settings files see
// them: "struct Settings: missing field \"profile\"". Built on parse_strict() and a record's
// own decoder (read_record() and its field rules and texts), plus the record's rules on the
// shape of its JSON (how many values its array form takes, whether unknown keys are refused).
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_strict.h"

namespace vellumo {

// The shape rules of one record.
struct RecordForm {
  std::string_view name;       // the record's name in errors, e.g. "struct Settings"
  std::size_t max_values = 0;  // the most values its array form takes
  std::size_t min_values = 0;  // the fewest values its array form takes
  // When not empty, the only keys its object form may have; others are refused.
  std::span<const std::string_view> known_keys = {};
};

// Success, or the first broken shape rule of `form`: "invalid length <n>, expected fewer
// elements in array" (more than max_values), "invalid length <n>, expected <name> with
// <min_values> elements" (fewer than min_values), "unknown field \"<key>\"". Without the name
// prefix; decode_named_record() adds it.
Result<void> check_record_form(const nlohmann::json& value, const RecordForm& form);

// `error` with the record's name in front: "<name>: <error>".
std::string record_error(const RecordForm& form, std::string_view error);

// Decodes `value` with `decode` (a function of const nlohmann::json& answering Result<T>,
// typically a read_record() call) after check_record_form(); every error, of the shape and of
// the decoder, is record_error() of its text.
template <class Decode>
auto decode_named_record(const nlohmann::json& value, const RecordForm& form, Decode&& decode)
    -> std::invoke_result_t<Decode&, const nlohmann::json&> {
  if (auto shape = check_record_form(value, form); !shape) {
    return fail(record_error(form, shape.error()));
  }
  auto record = std::invoke(decode, value);
  if (!record) {
    return fail(record_error(form, record.error()));
  }
  return record;
}

// Parses `text` with parse_strict() (a repeated key anywhere refused: "<name>: repeated key
// \"<key>\"") and decodes it with decode_named_record().
template <class Decode>
auto parse_named_record(std::string_view text, const RecordForm& form, Decode&& decode)
    -> std::invoke_result_t<Decode&, const nlohmann::json&> {
  auto value = parse_strict(text);
  if (!value) {
    return fail(record_error(form, value.error()));
  }
  return decode_named_record(*value, form, decode);
}

}  // namespace vellumo

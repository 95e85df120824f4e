#pragma once
// The one strict JSON reader for settings files, saved records and command arguments.
//
// parse_strict() turns text into a JSON value and refuses what a lenient parser would let by:
// a key repeated inside one object, text after the value, comments, invalid UTF-8, and, as
// every reader of outside JSON does (base/json_input.h), a NUL byte and nesting deeper than
// kMaxJsonDepth.
// json_as<T>() reads one value with exact types: an integer field takes only a JSON integer
// inside T's range (no -1 as unsigned, no 1.5 or 1.0 as an integer, no "5", no true).
// read_record() reads a record from either of its two accepted forms: a JSON object (keys in
// any order, unknown keys ignored) or a JSON array of the values in field order.
//
// Error texts name the field and the problem but never repeat the text of a string value, so
// a key or token in a damaged file cannot leak into a log. Whether a failed read counts as an
// absent file is the caller's rule; these functions only answer Result.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo {

// Parses one whole JSON document. White space around the value is allowed; anything else
// after it is an error.
// Errors: the parser's position and reason ("parse error at line 1, column 9: ..."),
// "repeated key \"<key>\"" for the first key that appears twice in one object,
// "NUL byte at offset <n>", or "nesting deeper than 512 levels".
Result<nlohmann::json> parse_strict(std::string_view text);

namespace json_strict_detail {

// Non-template halves of json_as<T>; each checks the JSON type and, for integers, the range.
Result<bool> as_bool(const nlohmann::json& value);
Result<std::string> as_string(const nlohmann::json& value);
Result<double> as_double(const nlohmann::json& value);
Result<std::int64_t> as_signed(const nlohmann::json& value, int bits);
Result<std::uint64_t> as_unsigned(const nlohmann::json& value, int bits);

template <class T>
inline constexpr bool is_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// A range-checked wide integer as T. (libstdc++ 12's std::expected has no transform().)
template <class T, class Wide>
Result<T> narrow(Result<Wide> wide) {
  if (!wide) {
    return fail(std::move(wide.error()));
  }
  return static_cast<T>(*wide);
}

}  // namespace json_strict_detail

// Reads one JSON value as T. Supported T: bool, std::string, double (any JSON number), every
// integer type (a JSON integer within T's range), nlohmann::json (the value itself).
// Errors: "expected <type>, found <what>" or "<number> is out of range for <type>".
template <class T>
Result<T> json_as(const nlohmann::json& value) {
  namespace d = json_strict_detail;
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return d::as_bool(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return d::as_string(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return d::as_double(value);
  } else if constexpr (d::is_integer_v<T> && std::is_signed_v<T>) {
    return d::narrow<T>(d::as_signed(value, std::numeric_limits<T>::digits + 1));
  } else if constexpr (d::is_integer_v<T>) {
    return d::narrow<T>(d::as_unsigned(value, std::numeric_limits<T>::digits));
  } else {
    static_assert(!sizeof(T), "json_as supports bool, std::string, double, integers and json");
  }
}

// Reads the fields of one record. Each field has a key (object form) and a position (array
// form). The first problem is kept and every later read answers a default value, so a decoder
// can read all fields in one expression and look at finish() once; read_record() does that.
// An array with more values than the fields read is refused by finish().
// Field types are those of json_as<T>(). Not thread-safe; one reader per decode.
// REQUIRES: `record` outlives the reader.
class RecordReader {
 public:
  explicit RecordReader(const nlohmann::json& record);

  // A required field: present and not null (a null value reads as missing).
  template <class T>
  T field(std::string_view name, std::size_t index) {
    const nlohmann::json* value = find(name, index);
    if (value == nullptr || value->is_null()) {
      note_missing(name);
      return T{};
    }
    return take(name, json_as<T>(*value));
  }

  // An optional field: absent and null both give none.
  template <class T>
  std::optional<T> optional_field(std::string_view name, std::size_t index) {
    const nlohmann::json* value = find(name, index);
    if (value == nullptr || value->is_null()) {
      return std::nullopt;
    }
    return take(name, json_as<T>(*value));
  }

  // A field with a default: absent gives `fallback`; null is a wrong type like any other.
  template <class T>
  T field_or(std::string_view name, std::size_t index, T fallback) {
    const nlohmann::json* value = find(name, index);
    if (value == nullptr) {
      return fallback;
    }
    return take(name, json_as<T>(*value));
  }

  // Success, or the first problem met: "field \"<name>\": <why>", "missing field \"<name>\"",
  // "expected a JSON object or array, found <what>", "expected at most <n> values, found <m>".
  Result<void> finish() const;

 private:
  // The value stored for a field, or nullptr when absent or when an earlier read failed.
  const nlohmann::json* find(std::string_view name, std::size_t index);
  void note_missing(std::string_view name);
  void note_error(std::string_view name, const std::string& why);

  template <class T>
  T take(std::string_view name, Result<T> value) {
    if (!value) {
      note_error(name, value.error());
      return T{};
    }
    return std::move(*value);
  }

  const nlohmann::json& record_;
  std::size_t fields_seen_ = 0;       // one past the highest position read
  std::optional<std::string> error_;  // the first problem
};

// Decodes one record: calls decode(RecordReader&) and answers its result, or the reader's
// first problem. Typical use, with the fields in their declared order:
//   read_record(value, [](RecordReader& r) {
//     return Route{.mode = r.field<std::string>("mode", 0),
//                  .version = r.optional_field<std::uint32_t>("version", 1)};
//   });
template <class Decode>
auto read_record(const nlohmann::json& value, Decode&& decode)
    -> Result<std::invoke_result_t<Decode&, RecordReader&>> {
  RecordReader reader(value);
  auto record = std::invoke(decode, reader);
  if (auto done = reader.finish(); !done) {
    return fail(std::move(done.error()));
  }
  return record;
}

}  // namespace vellumo

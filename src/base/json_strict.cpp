/*
 * Parses text while refusing repeated keys, checks single values against exact types, and looks up
 * the fields of a record by key or by position. parse_strict() runs StrictReader through
 * parse_json_with(), and the as_ functions do the checking for json_as<T>(). RecordReader keeps
 * its first problem in error_: from then on find() answers nullptr and the note_ functions change
 * nothing, so the order of the reads decides which problem finish() reports.
 */
#include "base/json_strict.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/json_input.h"

namespace vellumo {

namespace {

using nlohmann::json;

// The parser's message without its exception id and without the "last read" excerpt, which
// would repeat bytes of the input. (A number too large for a double arrives as out_of_range;
// its message repeats only that number.)
std::string describe_parse_error(const json::exception& error) {
  std::string_view text = error.what();
  if (auto id_end = text.find("] "); id_end != std::string_view::npos) {
    text.remove_prefix(id_end + 2);
  }
  // Everything from the excerpt to the end goes, including any list of expected tokens after it.
  if (auto excerpt = text.find("; last read:"); excerpt != std::string_view::npos) {
    text = text.substr(0, excerpt);
  }
  return std::string(text);
}

// The bounded reader that also stops at the first key repeated inside one object. Keys belong
// to the innermost open object, so a stack of key sets is enough.
class StrictReader : public JsonInputReader {
 public:
  using JsonInputReader::JsonInputReader;

  bool start_object(std::size_t elements) {
    if (!JsonInputReader::start_object(elements)) {
      return false;
    }
    // Pushed only once the base has accepted the object. A refusal ends the parse, so no
    // end_object() follows that would pop a set never pushed.
    open_.emplace_back();
    return true;
  }

  bool end_object() {
    open_.pop_back();
    return JsonInputReader::end_object();
  }

  bool key(std::string& key) {
    // In {"a":1,"b":{"a":2}} the inner "a" goes into its own set and passes; in {"a":1,"a":2} the
    // second insert answers false and the parse stops there.
    if (!open_.back().insert(key).second) {
      return stop(fmt::format("repeated key \"{}\"", key));
    }
    return JsonInputReader::key(key);
  }

  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const Exception& error) {
    return stop(describe_parse_error(error));
  }

 private:
  std::vector<std::unordered_set<std::string>> open_;
};

// What a value is, for error texts. Numbers and booleans are shown; strings are not.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean {}", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return fmt::format("number {}", value.dump());
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

std::string integer_name(bool is_signed, int bits) {
  return fmt::format("{} {}-bit integer", is_signed ? "a signed" : "an unsigned", bits);
}

std::unexpected<std::string> wrong_type(std::string_view expected, const json& found) {
  return fail(fmt::format("expected {}, found {}", expected, describe(found)));
}

std::unexpected<std::string> out_of_range(const json& found, bool is_signed, int bits) {
  return fail(
      fmt::format("{} is out of range for {}", found.dump(), integer_name(is_signed, bits)));
}

}  // namespace

Result<json> parse_strict(std::string_view text) { return parse_json_with<StrictReader>(text); }

namespace json_strict_detail {

Result<bool> as_bool(const json& value) {
  if (!value.is_boolean()) {
    return wrong_type("a boolean", value);
  }
  return value.get<bool>();
}

Result<std::string> as_string(const json& value) {
  if (!value.is_string()) {
    return wrong_type("a string", value);
  }
  return value.get<std::string>();
}

Result<double> as_double(const json& value) {
  if (!value.is_number()) {
    return wrong_type("a number", value);
  }
  // Integers are accepted too; one beyond 2^53 may be rounded to a nearby double.
  return value.get<double>();
}

Result<std::int64_t> as_signed(const json& value, int bits) {
  // For 8 bits this gives 128 - 1 = 127, and min is -127 - 1 = -128. Shifting an unsigned 1 keeps
  // the 64-bit case, 2^63 - 1, free of signed overflow.
  const std::int64_t max = static_cast<std::int64_t>((std::uint64_t{1} << (bits - 1)) - 1);
  const std::int64_t min = -max - 1;
  // Tested first because is_number_integer() is also true for unsigned values:
  // 18446744073709551615 read as signed would come out as -1 and pass the range check.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
      return out_of_range(value, true, bits);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    if (number < min || number > max) {
      return out_of_range(value, true, bits);
    }
    return number;
  }
  return wrong_type(integer_name(true, bits), value);
}

Result<std::uint64_t> as_unsigned(const json& value, int bits) {
  // Shifting a 64-bit value by 64 is undefined, so the widest case is written as all ones; 8 bits
  // gives 256 - 1 = 255.
  const std::uint64_t max = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > max) {
      return out_of_range(value, false, bits);
    }
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    // Parsed text keeps non-negative integers as unsigned, but values built in C++ from a
    // signed type arrive here whatever their sign.
    const std::int64_t number = value.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into 2^64 - 1, within range for 64
    // bits.
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
      return out_of_range(value, false, bits);
    }
    return static_cast<std::uint64_t>(number);
  }
  return wrong_type(integer_name(false, bits), value);
}

}  // namespace json_strict_detail

RecordReader::RecordReader(const json& record) : record_(record) {
  // With the error set here, find() returns before it touches a record that is neither form.
  if (!record.is_object() && !record.is_array()) {
    error_ = fmt::format("expected a JSON object or array, found {}", describe(record));
  }
}

const json* RecordReader::find(std::string_view name, std::size_t index) {
  if (error_) {
    return nullptr;
  }
  // Counted for absent values and object records as well. If the highest index asked for is 2,
  // this ends at 3 in whatever order the fields are read: an array of 3 values passes finish() and
  // one of 4 is refused.
  fields_seen_ = std::max(fields_seen_, index + 1);
  if (record_.is_array()) {
    return index < record_.size() ? &record_[index] : nullptr;
  }
  auto found = record_.find(name);
  return found == record_.end() ? nullptr : &*found;
}

void RecordReader::note_missing(std::string_view name) {
  // After an earlier failure find() answers nullptr even for a field that is present, and field()
  // then calls this; without the test the real problem would be replaced by a false "missing
  // field".
  if (!error_) {
    error_ = fmt::format("missing field \"{}\"", name);
  }
}

void RecordReader::note_error(std::string_view name, const std::string& why) {
  if (!error_) {
    error_ = fmt::format("field \"{}\": {}", name, why);
  }
}

Result<void> RecordReader::finish() const {
  if (error_) {
    return fail(*error_);
  }
  // Only too many values are checked here; a short array has already been judged field by field as
  // each was read.
  if (record_.is_array() && record_.size() > fields_seen_) {
    return fail(fmt::format("expected at most {} values, found {}", fields_seen_, record_.size()));
  }
  return {};
}

}  // namespace vellumo

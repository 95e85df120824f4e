/*
 * Reads values straight from the text cursor into the caller's record, without building a JSON
 * document. read_fields() picks the object or array form and calls read_field with a field's
 * number; that leads back to one of the read() overloads, so nested records recurse. under()
 * tracks the path to the current value and saves it at the first failure. A false answer has to be
 * passed up at once, and the failure must already be in the cursor by then, because
 * read_json_record() ignores what read() answers and looks only at finish().
 */
#include "base/json_text/json_record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vellumo {

namespace {

// "`a`", "one of `a`, `b`" or "there are no fields"/"variants": the names a message offers.
std::string expected_names(std::span<const std::string_view> names, std::string_view none) {
  if (names.empty()) {
    return std::string(none);
  }
  if (names.size() == 1) {
    return fmt::format("`{}`", names.front());
  }
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  return text;
}

// The minus sign counts as a start so that -1 is read as a number and refused as an invalid value,
// not as a wrong type.
bool is_number_start(std::optional<char> c) { return c && (*c == '-' || (*c >= '0' && *c <= '9')); }

}  // namespace

bool JsonRecordReader::read(std::string& out) {
  // An empty peek() also compares unequal to the quote, so it takes this branch as well.
  if (cursor_.peek() != '"') {
    return cursor_.refuse_value("a string");
  }
  return cursor_.read_string(out);
}

bool JsonRecordReader::read(bool& out) {
  const auto c = cursor_.peek();
  if (c != 't' && c != 'f') {
    return cursor_.refuse_value("a boolean");
  }
  // Set from the first letter alone, before read_word() checks the rest, so a false answer can
  // leave out changed.
  out = *c == 't';
  return cursor_.read_word(out ? "true" : "false");
}

bool JsonRecordReader::read(std::uint64_t& out) {
  return read_unsigned(out, std::numeric_limits<std::uint64_t>::max(), "u64");
}

bool JsonRecordReader::read(std::uint32_t& out) {
  std::uint64_t wide = 0;
  // The limit is applied to the wide value, so the cast below cannot lose bits: 4294967296 is
  // refused against 4294967295.
  if (!read_unsigned(wide, std::numeric_limits<std::uint32_t>::max(), "u32")) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool JsonRecordReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type) {
  if (!is_number_start(cursor_.peek())) {
    return cursor_.refuse_value(type);
  }
  JsonTextNumber number;
  if (!cursor_.read_number(number)) return false;
  switch (number.kind) {
    case JsonTextNumber::Kind::unsigned_integer:
      if (number.unsigned_value <= max) {
        out = number.unsigned_value;
        return true;
      }
      return cursor_.fail_here(JsonTextFault::data,
                               fmt::format("invalid value: {}, expected {}",
                                           json_text_integer(number.unsigned_value), type));
    case JsonTextNumber::Kind::negative_integer:
      return cursor_.fail_here(JsonTextFault::data,
                               fmt::format("invalid value: {}, expected {}",
                                           json_text_integer(number.negative_value), type));
    case JsonTextNumber::Kind::floating:
      // A floating number is the wrong kind, so it leaves the switch for the "invalid type"
      // message; integers outside the range get "invalid value" above.
      break;
  }
  return cursor_.fail_here(JsonTextFault::data,
                           fmt::format("invalid type: {}, expected {}",
                                       json_text_floating(number.floating_value), type));
}

// An enum is written as one of its names; any other kind of value is not one.
bool JsonRecordReader::read_variant(std::span<const std::string_view> names, std::size_t& index) {
  if (cursor_.peek() != '"') {
    return cursor_.fail_at_next(JsonTextFault::syntax, "expected value");
  }
  std::string name;
  if (!cursor_.read_string(name)) return false;
  // The position found becomes the enum's value in read(), so names must follow the value order
  // from 0. With no match index ends at names.size(), which the caller must not use.
  for (index = 0; index < names.size(); ++index) {
    if (names[index] == name) return true;
  }
  return cursor_.fail_here(JsonTextFault::data,
                           fmt::format("unknown variant `{}`, expected {}", name,
                                       expected_names(names, "there are no variants")));
}

bool JsonRecordReader::read_list(const std::function<bool(std::size_t)>& read_element) {
  if (cursor_.peek() != '[') {
    return cursor_.refuse_value("a sequence");
  }
  if (!cursor_.enter()) return false;
  cursor_.advance();
  bool first = true;
  for (std::size_t index = 0;; ++index) {
    bool done = false;
    if (!cursor_.next_element(first, done)) return false;
    if (done) break;
    if (!under(index, [&] { return read_element(index); })) return false;
  }
  cursor_.leave();
  return true;
}

bool JsonRecordReader::read_fields(const Layout& layout,
                                   const std::function<bool(std::size_t)>& read_field) {
  const auto c = cursor_.peek();
  if (c == '{') {
    return read_object(layout, read_field);
  }
  // An array given to a record without an array form falls through to the same refusal as a number
  // or a string.
  if (c == '[' && layout.has_array_form) {
    return read_array(layout, read_field);
  }
  return cursor_.refuse_value(fmt::format("struct {}", layout.name));
}

bool JsonRecordReader::read_object(const Layout& layout,
                                   const std::function<bool(std::size_t)>& read_field) {
  if (!cursor_.enter()) return false;
  cursor_.advance();
  std::vector<bool> seen(layout.count, false);
  std::vector<std::string> other_keys;  // unknown keys met so far, to refuse one given twice
  bool first = true;
  std::string key;
  while (true) {
    bool done = false;
    if (!cursor_.next_member(first, done, key)) return false;
    if (done) break;
    // Ends at layout.count when no key matches, so seen may be indexed only when known is true.
    std::size_t field = 0;
    while (field < layout.count && layout.field(field).key != key) ++field;
    const bool known = field < layout.count;
    const bool repeated =
        known ? seen[field] : std::ranges::find(other_keys, key) != other_keys.end();
    // Refused before under() adds the key, so the place is that of the enclosing record: in
    // {"a":{"b":1,"b":2}} it is "a", not "a.b".
    if (repeated) {
      return cursor_.fail_here(JsonTextFault::data, fmt::format("duplicate field `{}`", key));
    }
    if (!known && layout.refuses_unknown_keys) {
      std::vector<std::string_view> names;
      for (std::size_t i = 0; i < layout.count; ++i) names.push_back(layout.field(i).key);
      return cursor_.fail_here(JsonTextFault::data,
                               fmt::format("unknown field `{}`, expected {}", key,
                                           expected_names(names, "there are no fields")));
    }
    if (known) {
      seen[field] = true;
    } else {
      other_keys.push_back(key);
    }
    if (!cursor_.read_colon()) return false;
    // The path takes its own copy of key, since the next round of the loop reuses the string.
    const bool read = under(key, [&] { return known ? read_field(field) : cursor_.skip_value(); });
    if (!read) return false;
  }
  cursor_.leave();
  // Keys may come in any order, so absence is known only after the object has closed. Walking the
  // layout makes the first absent field in declared order the one reported.
  for (std::size_t field = 0; field < layout.count; ++field) {
    if (!seen[field] && layout.field(field).presence == FieldPresence::required) {
      return cursor_.fail_here(JsonTextFault::data,
                               fmt::format("missing field `{}`", layout.field(field).key));
    }
  }
  return true;
}

// The values in field order; a short array leaves the fields that may be absent as they are.
bool JsonRecordReader::read_array(const Layout& layout,
                                  const std::function<bool(std::size_t)>& read_field) {
  if (!cursor_.enter()) return false;
  cursor_.advance();
  bool first = true;
  for (std::size_t field = 0; field < layout.count; ++field) {
    bool done = false;
    if (!cursor_.next_element(first, done)) return false;
    if (done) {
      cursor_.leave();
      // Here field is the number of values read. With 4 fields of which only the third may be
      // absent, an array of 2 values gets past rest = 2, fails at rest = 3 and is reported as
      // "invalid length 2".
      for (std::size_t rest = field; rest < layout.count; ++rest) {
        if (layout.field(rest).presence == FieldPresence::required) {
          return cursor_.fail_here(
              JsonTextFault::data,
              fmt::format("invalid length {}, expected struct {} with {} element{}", field,
                          layout.name, layout.count, layout.count == 1 ? "" : "s"));
        }
      }
      return true;
    }
    if (!under(field, [&] { return read_field(field); })) return false;
  }
  cursor_.leave();
  // The loop reads no more than layout.count values; what follows the last one is left to
  // close_array().
  return cursor_.close_array();
}

bool JsonRecordReader::under(Segment segment, const std::function<bool()>& read) {
  path_.push_back(std::move(segment));
  const bool ok = read();
  // The innermost call fails first, while the outer segments are still on path_, so it records the
  // full place and the outer calls find place_ set. Segments "effects", 0 and "status" become
  // "effects", "effects[0]" and then "effects[0].status"; a leading key gets no dot.
  if (!ok && !place_) {
    std::string place;
    for (const Segment& step : path_) {
      if (const auto* key = std::get_if<std::string>(&step)) {
        place += (place.empty() ? "" : ".") + *key;
      } else {
        place += fmt::format("[{}]", std::get<std::size_t>(step));
      }
    }
    place_ = std::move(place);
  }
  // Popped on failure too, so each call leaves path_ as it found it.
  path_.pop_back();
  return ok;
}

std::expected<void, JsonTextError> JsonRecordReader::finish() {
  // The end of the text is checked only if the reading went well, which keeps the first failure's
  // message. A failure found by that check lies outside any under() call, so its place is empty.
  if (!cursor_.failed()) {
    cursor_.finish();
  }
  if (!cursor_.failed()) {
    return {};
  }
  return std::unexpected(JsonTextError{
      .fault = cursor_.fault(), .place = place_.value_or(""), .message = cursor_.message()});
}

}  // namespace vellumo

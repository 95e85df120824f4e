/*
 * Appends members one by one to a string that begins with the opening brace; finish() adds the
 * closing brace and moves the string out, so it has to be the last call.
 */
#include "base/json_object_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "base/json_write.h"

namespace vellumo {

namespace {

// Printable ASCII other than the quote and the backslash is written as it is.
bool needs_no_escape(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Non-ASCII bytes fail on either kind of char: negative where it is signed, above 0x7F where
    // it is not.
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
}

}  // namespace

JsonObjectText::JsonObjectText(std::size_t capacity) {
  text_.reserve(capacity);
  text_ += '{';
}

void JsonObjectText::start_member(std::string_view key) {
  // Size 1 is the opening brace alone, so the first member gets no comma.
  if (text_.size() > 1) {
    text_ += ',';
  }
  text_ += '"';
  text_ += key;
  text_ += "\":";
}

JsonObjectText& JsonObjectText::raw(std::string_view key, std::string_view value) {
  start_member(key);
  text_ += value;
  return *this;
}

JsonObjectText& JsonObjectText::text(std::string_view key, std::string_view value) {
  if (!needs_no_escape(value)) {
    return raw(key, to_compact(nlohmann::json(std::string(value))));
  }
  start_member(key);
  text_ += '"';
  text_ += value;
  text_ += '"';
  return *this;
}

JsonObjectText& JsonObjectText::flag(std::string_view key, bool value) {
  return raw(key, value ? "true" : "false");
}

JsonObjectText& JsonObjectText::number(std::string_view key, std::uint64_t value) {
  return raw(key, std::to_string(value));
}

std::string JsonObjectText::finish() {
  text_ += '}';
  return std::move(text_);
}

}  // namespace vellumo

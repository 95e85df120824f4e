#pragma once
// One flat JSON object written straight into its compact text, without building a document
// first: for answers sent so often that the document's map and its nodes cost more than the
// text. Members come out in the order they are given. Keys are written as they are, so they must
// be plain ASCII needing no escape; string values are written as to_compact writes them
// (invalid UTF-8 as U+FFFD, non-ASCII text as UTF-8).
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumo {

class JsonObjectText {
 public:
  // Room for `capacity` bytes of text first, so that a text that fits is written without growing.
  explicit JsonObjectText(std::size_t capacity = 512);

  JsonObjectText& text(std::string_view key, std::string_view value);
  JsonObjectText& flag(std::string_view key, bool value);
  JsonObjectText& number(std::string_view key, std::uint64_t value);
  // `value`, or null when it is absent.
  template <std::unsigned_integral Number>
  JsonObjectText& number_or_null(std::string_view key, const std::optional<Number>& value) {
    return value ? number(key, *value) : raw(key, "null");
  }

  // The object's text ("{}" when nothing was written); the writer is spent.
  std::string finish();

 private:
  JsonObjectText& raw(std::string_view key, std::string_view value);
  void start_member(std::string_view key);

  std::string text_;
};

}  // namespace vellumo

#pragma once
// JsonTextCursor: reads JSON text one token at a time and knows where it is, so a reader built on
// it can stop at the first fault with a message that ends " at line <l> column <c>".
//
// Positions count lines from 1 and columns as bytes since the last line feed. A fault "here"
// names the place after the last byte consumed; a fault "at the next byte" names the byte the
// cursor looks at (capped at the end of the text). Messages and places follow one fixed
// vocabulary ("expected value", "EOF while parsing a string", "invalid type: string \"3\",
// expected u64", ...), shared with the record reader built on top (json_record_reader.h).
//
// The first fault is kept and the cursor stops there: every reading call answers false from then
// on. Not thread-safe; one cursor per text. REQUIRES: the text outlives the cursor.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumo {

// Why a read stopped: the text is not JSON (syntax), or it is JSON of the wrong shape (data).
enum class JsonTextFault { syntax, data };

// A JSON number as read: an unsigned integer, a negative integer, or anything else as a double
// (a fraction, an exponent, "-0", or an integer beyond the 64-bit ranges).
struct JsonTextNumber {
  enum class Kind { unsigned_integer, negative_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double floating_value = 0;
};

class JsonTextCursor {
 public:
  // Deepest nesting of arrays and objects accepted; the 128th level is refused.
  static constexpr int kMaxDepth = 128;

  explicit JsonTextCursor(std::string_view text) : text_(text) {}

  // Skips white space (space, tab, line feed, carriage return) and answers the next byte without
  // consuming it; none at the end of the text or after a fault.
  std::optional<char> peek();
  // Consumes the byte peek() answered. REQUIRES: peek() answered one.
  void advance() { ++index_; }

  // Enters one more array or object; refuses one level too deep ("recursion limit exceeded").
  bool enter();
  void leave() { --depth_; }

  // Reads a string. REQUIRES: peek() answered '"'.
  bool read_string(std::string& out);
  // Reads a number. REQUIRES: peek() answered '-' or a digit.
  bool read_number(JsonTextNumber& out);
  // Reads `word` ("true", "false", "null"). REQUIRES: peek() answered its first byte.
  bool read_word(std::string_view word);
  // Reads and drops one value of any kind.
  bool skip_value();
  // Expects ':' after a key.
  bool read_colon();
  // Steps to the next member of an object whose '{' was consumed: reads its key into `key`, or
  // consumes the closing '}' and sets `done`. `first` starts true and is kept by the cursor.
  bool next_member(bool& first, bool& done, std::string& key);
  // Steps to the next element of an array whose '[' was consumed, or consumes the closing ']'
  // and sets `done`. `first` starts true and is kept by the cursor.
  bool next_element(bool& first, bool& done);
  // Expects the closing ']' of an array whose elements were all read ("trailing characters"
  // when more follow).
  bool close_array();
  // Succeeds when only white space is left.
  bool finish();

  // Refuses the value ahead as not of the `expected` kind: consumes a scalar, names what it
  // found and fails with "invalid type: <found>, expected <expected>" (a data fault), or with the
  // syntax fault of that scalar. Always answers false.
  bool refuse_value(std::string_view expected);

  // Records a fault at the place after the last byte consumed, or at the next byte. Always
  // answer false; a later fault never replaces the first.
  bool fail_here(JsonTextFault fault, std::string message);
  bool fail_at_next(JsonTextFault fault, std::string message);

  bool failed() const { return fault_.has_value(); }
  // The first fault and its message with the position; meaningful only when failed().
  JsonTextFault fault() const { return *fault_; }
  const std::string& message() const { return message_; }

 private:
  bool fail_at(std::size_t index, JsonTextFault fault, std::string message);
  bool syntax_here(std::string message) { return fail_here(JsonTextFault::syntax, message); }
  bool syntax_at_next(std::string message) { return fail_at_next(JsonTextFault::syntax, message); }
  std::optional<char> next_byte();
  bool read_digits(std::uint64_t& value, bool& overflow);
  bool read_fraction_and_exponent(bool& floating);
  bool read_hex_escape(std::uint32_t& code_unit);
  bool read_escape(std::string& out);
  bool skip_container(char open);

  std::string_view text_;
  std::size_t index_ = 0;  // bytes consumed
  int depth_ = 0;          // arrays and objects open
  std::optional<JsonTextFault> fault_;
  std::string message_;
};

// How a value that was found is named in a message: "integer `-1`", "floating point `1.5`".
std::string json_text_integer(std::uint64_t value);
std::string json_text_integer(std::int64_t value);
std::string json_text_floating(double value);
// A text as messages quote it: in quotation marks, with quotation marks, backslashes and control
// characters escaped ("a\"b", "\n", "\u{1b}").
std::string json_text_quoted(std::string_view text);

}  // namespace vellumo

/*
 * Walks JSON text by a byte index that only moves forward. peek() skips white space and shows the
 * byte that decides which reader runs; the readers then consume raw bytes from there. A container
 * goes in steps: enter(), advance() past the bracket, next_member() with read_colon() or
 * next_element(), the value itself, and leave() once `done` is set. Faults funnel into fail_at(),
 * which keeps the first one; from then on peek() answers nothing, so code that looks ahead ends in
 * its own failure return. The json_text_* functions word the values that messages name.
 */
#include "base/json_text/json_text_cursor.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/utf8.h"

namespace vellumo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lead byte holds the top bits and each later byte six more: U+00E9 gives 0xC0 | 3 and 0x80 |
// 0x29, the bytes C3 A9. read_escape() joins or refuses surrogates before it calls, so none is
// encoded here and the largest input is 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Whether a decimal number text too large or too small for a double is large: its first
// significant digit stands left of the decimal point once the exponent is applied.
bool is_overflow(std::string_view number) {
  const auto exponent_at = number.find_first_of("eE");
  const auto mantissa = number.substr(0, exponent_at);
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    auto digits = number.substr(exponent_at + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      digits.remove_prefix(1);
    }
    for (const char c : digits) {
      // The cap keeps an exponent with very many digits from overflowing `exponent`; it is far
      // beyond the range of a double, so the sign of the exponent still decides for ordinary
      // mantissas.
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000);
    }
    exponent = negative ? -exponent : exponent;
  }
  const auto point = mantissa.find('.');
  const auto integer_digits = static_cast<long long>(std::count_if(
      mantissa.begin(), point == std::string_view::npos ? mantissa.end() : mantissa.begin() + point,
      is_digit));
  long long leading_zeros = 0;
  for (const char c : mantissa) {
    if (c == '0' || c == '.' || c == '-') {
      leading_zeros += c == '0' ? 1 : 0;
      continue;
    }
    break;
  }
  // "1e400" gives 1 - 0 + 400 = 401, too large; "0.01e-400" gives 1 - 2 - 400 = -401, too small.
  // Zeros right after the point count as leading zeros too, since each moves the first significant
  // digit one place to the right.
  return integer_digits - leading_zeros + exponent > 0;
}

}  // namespace

std::string json_text_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative there,
        // compare below 0x20 and be escaped, instead of passing through as parts of UTF-8
        // sequences.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

std::string json_text_integer(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string json_text_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }

// Shortest digits that read back as the same double, laid out as "1.5", "100000.0", "1e20",
// "1.5e-7": plain decimals for magnitudes from 1e-5 up to 1e16, an exponent otherwise.
std::string json_text_floating(double value) {
  std::string text;
  // signbit() also sees the sign of -0.0, which a comparison with zero would miss, so that value
  // is named "-0.0".
  if (std::signbit(value)) {
    text.push_back('-');
    value = -value;
  }
  if (value == 0) {
    return "floating point `" + text + "0.0`";
  }
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, written.ptr - buffer);
  const auto e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars() accepts a leading '-' but not a '+', so a plus sign is stepped over: "1e+20" is
  // read from the "20", "1.5e-07" from the "-07".
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // With the digits and the exponent known, only the place of the point is left to choose. 100000
  // has digits "1" and point 6, so five zeros and ".0" follow; 1.5 has "15" and point 1, so the
  // digits are split; 0.00001 has point -4, so four zeros go before the "1". 1e20 has point 21 and
  // 1.5e-7 has point -6, so both keep an exponent.
  if (point >= length && point <= 16) {
    text += digits + std::string(point - length, '0') + ".0";
  } else if (point > 0 && point <= 16) {
    text += digits.substr(0, point) + "." + digits.substr(point);
  } else if (point > -5 && point <= 0) {
    text += "0." + std::string(-point, '0') + digits;
  } else if (length == 1) {
    text += digits + "e" + std::to_string(exponent);
  } else {
    text += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
  }
  return "floating point `" + text + "`";
}

std::optional<char> JsonTextCursor::peek() {
  // Answering nothing after a fault is what stops the cursor. Callers take it for the end of the
  // text and report an EOF fault, which fail_at() then drops in favour of the first.
  if (failed()) {
    return std::nullopt;
  }
  while (index_ < text_.size() && is_space(text_[index_])) {
    ++index_;
  }
  if (index_ == text_.size()) {
    return std::nullopt;
  }
  return text_[index_];
}

// Unlike peek(), takes the byte as it stands, white space included, and does not look at failed();
// it serves the inside of a token.
std::optional<char> JsonTextCursor::next_byte() {
  if (index_ == text_.size()) {
    return std::nullopt;
  }
  return text_[index_++];
}

bool JsonTextCursor::enter() {
  // The count goes up before the test, so 127 open containers pass and the next is refused.
  // Calling this before the bracket is consumed makes the fault name the bracket.
  if (++depth_ >= kMaxDepth) {
    return syntax_at_next("recursion limit exceeded");
  }
  return true;
}

bool JsonTextCursor::read_string(std::string& out) {
  // Callers reuse one string for key after key, so the old content has to go first.
  out.clear();
  ++index_;  // the opening quote
  while (true) {
    const auto c = next_byte();
    if (!c) {
      return syntax_here("EOF while parsing a string");
    }
    if (*c == '"') {
      // UTF-8 is checked once, on the decoded bytes at the closing quote. A bad escape or control
      // character earlier in the string is therefore reported first, and an invalid sequence is
      // placed just after the closing quote.
      return is_valid_utf8(out) || syntax_here("invalid unicode code point");
    }
    if (*c == '\\') {
      if (!read_escape(out)) return false;
    } else if (static_cast<unsigned char>(*c) < 0x20) {
      return syntax_here("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      out.push_back(*c);
    }
  }
}

bool JsonTextCursor::read_hex_escape(std::uint32_t& code_unit) {
  code_unit = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c = next_byte();
    if (!c) {
      return syntax_here("EOF while parsing a string");
    }
    const int digit = hex_value(*c);
    if (digit < 0) {
      return syntax_here("invalid escape");
    }
    code_unit = code_unit * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

bool JsonTextCursor::read_escape(std::string& out) {
  const auto c = next_byte();
  if (!c) {
    return syntax_here("EOF while parsing a string");
  }
  switch (*c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return syntax_here("invalid escape");
  }
  std::uint32_t unit = 0;
  if (!read_hex_escape(unit)) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    return syntax_here("lone leading surrogate in hex escape");
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // substr() yields a shorter view near the end of the text, so this one comparison also covers
    // a text that stops here. Nothing is consumed when it fails: the fault stands right after the
    // four digits of the first escape.
    if (text_.substr(index_, 2) != "\\u") {
      return syntax_here("unexpected end of hex escape");
    }
    index_ += 2;
    std::uint32_t low = 0;
    if (!read_hex_escape(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) {
      return syntax_here("lone leading surrogate in hex escape");
    }
    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, unit);
  return true;
}

bool JsonTextCursor::read_digits(std::uint64_t& value, bool& overflow) {
  while (index_ < text_.size() && is_digit(text_[index_])) {
    const auto digit = static_cast<std::uint64_t>(text_[index_++] - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. At 1844674407370955161
    // a further 5 still fits and gives the largest 64-bit value, while a 6 sets `overflow`. The
    // flag then stays set and `value` means nothing, but the remaining digits are still consumed
    // so that the token ends in the right place.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      overflow = true;
    } else {
      value = value * 10 + digit;
    }
  }
  return true;
}

// Checks the grammar and moves the index but computes nothing; read_number() converts the whole
// token afterwards. `floating` is only ever set, so the caller starts it at false.
bool JsonTextCursor::read_fraction_and_exponent(bool& floating) {
  if (index_ < text_.size() && text_[index_] == '.') {
    floating = true;
    ++index_;
    if (index_ == text_.size()) {
      return syntax_at_next("EOF while parsing a value");
    }
    if (!is_digit(text_[index_])) {
      return syntax_at_next("invalid number");
    }
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    floating = true;
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    const auto c = next_byte();
    if (!c) {
      return syntax_here("EOF while parsing a value");
    }
    if (!is_digit(*c)) {
      return syntax_here("invalid number");
    }
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  return true;
}

bool JsonTextCursor::read_number(JsonTextNumber& out) {
  const std::size_t start = index_;
  const bool negative = text_[index_] == '-';
  if (negative) ++index_;
  const auto first = next_byte();
  if (!first) {
    return syntax_here("EOF while parsing a value");
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (*first == '0') {
    // A leading zero must stand alone before any fraction or exponent: "0" and "0.5" pass, "01" is
    // refused at the "1".
    if (index_ < text_.size() && is_digit(text_[index_])) {
      return syntax_at_next("invalid number");
    }
  } else if (is_digit(*first)) {
    magnitude = static_cast<std::uint64_t>(*first - '0');
    read_digits(magnitude, overflow);
  } else {
    return syntax_here("invalid number");
  }
  bool floating = false;
  if (!read_fraction_and_exponent(floating)) return false;
  constexpr auto most_negative = std::uint64_t{1} << 63;
  if (!floating && !overflow && !negative) {
    out = {.kind = JsonTextNumber::Kind::unsigned_integer, .unsigned_value = magnitude};
    return true;
  }
  // Zero is left out so that "-0" goes on to the double path and keeps its sign. The limit is
  // 2^63, one more than the largest positive int64: "-9223372036854775808" still fits, and one
  // further becomes a double. Negating while unsigned avoids signed overflow for that lowest
  // value.
  if (!floating && !overflow && magnitude != 0 && magnitude <= most_negative) {
    out = {.kind = JsonTextNumber::Kind::negative_integer,
           .negative_value = static_cast<std::int64_t>(0 - magnitude)};
    return true;
  }
  const std::string_view token = text_.substr(start, index_ - start);
  double value = 0;
  const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
  // from_chars() reports too large and too small alike and leaves `value` untouched, so the text
  // itself has to decide: "1e400" is a fault, "-1e-400" becomes -0.0.
  if (parsed.ec == std::errc::result_out_of_range) {
    if (is_overflow(token)) {
      return syntax_here("number out of range");
    }
    value = negative ? -0.0 : 0.0;
  }
  out = {.kind = JsonTextNumber::Kind::floating, .floating_value = value};
  return true;
}

// Does not look past the word: "nullx" reads as null, and the "x" is left for whichever call comes
// next to refuse.
bool JsonTextCursor::read_word(std::string_view word) {
  ++index_;
  for (const char expected : word.substr(1)) {
    const auto c = next_byte();
    if (!c) {
      return syntax_here("EOF while parsing a value");
    }
    if (*c != expected) {
      return syntax_here("expected ident");
    }
  }
  return true;
}

bool JsonTextCursor::read_colon() {
  const auto c = peek();
  if (!c) {
    return syntax_at_next("EOF while parsing an object");
  }
  if (*c != ':') {
    return syntax_at_next("expected `:`");
  }
  advance();
  return true;
}

bool JsonTextCursor::next_member(bool& first, bool& done, std::string& key) {
  auto c = peek();
  if (!c) {
    return syntax_at_next("EOF while parsing an object");
  }
  // A '}' here ends an empty object or one whose last value was just read. After a comma it is
  // caught further down as a trailing comma. `done` is not touched otherwise, so the caller starts
  // it at false.
  if (*c == '}') {
    advance();
    done = true;
    return true;
  }
  if (!first) {
    if (*c != ',') {
      return syntax_at_next("expected `,` or `}`");
    }
    advance();
    c = peek();
  }
  first = false;
  if (!c) {
    return syntax_at_next("EOF while parsing a value");
  }
  if (*c == '}') {
    return syntax_at_next("trailing comma");
  }
  if (*c != '"') {
    return syntax_at_next("key must be a string");
  }
  return read_string(key);
}

// Only finds out that an element is ahead and leaves it unread: the caller must consume it before
// the next step, or its first byte is taken for a missing comma.
bool JsonTextCursor::next_element(bool& first, bool& done) {
  auto c = peek();
  if (!c) {
    return syntax_at_next("EOF while parsing a list");
  }
  if (*c == ']') {
    advance();
    done = true;
    return true;
  }
  if (!first) {
    if (*c != ',') {
      return syntax_at_next("expected `,` or `]`");
    }
    advance();
    c = peek();
  }
  first = false;
  if (!c) {
    return syntax_at_next("EOF while parsing a value");
  }
  if (*c == ']') {
    return syntax_at_next("trailing comma");
  }
  return true;
}

bool JsonTextCursor::close_array() {
  const auto c = peek();
  if (!c) {
    return syntax_at_next("EOF while parsing a list");
  }
  if (*c == ']') {
    advance();
    return true;
  }
  if (*c == ',') {
    advance();
    // This peek() runs before the fault is recorded and moves past white space, so the position
    // names the byte that follows the comma and not the gap.
    return syntax_at_next(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  return syntax_at_next("trailing characters");
}

// Recurses with skip_value() for nested values; enter() bounds how deep that goes. A failure
// returns without leave(), which does no harm because the cursor reads nothing more after a fault.
bool JsonTextCursor::skip_container(char open) {
  if (!enter()) return false;
  advance();
  bool first = true;
  bool done = false;
  std::string key;
  while (true) {
    const bool stepped = open == '{' ? next_member(first, done, key) : next_element(first, done);
    if (!stepped) return false;
    if (done) break;
    if (open == '{' && !read_colon()) return false;
    if (!skip_value()) return false;
  }
  leave();
  return true;
}

bool JsonTextCursor::skip_value() {
  const auto c = peek();
  if (!c) {
    return syntax_at_next("EOF while parsing a value");
  }
  // Skipped strings and numbers are decoded in full and then dropped, so a malformed value is
  // refused even where nobody wants its content.
  std::string text;
  JsonTextNumber number;
  switch (*c) {
    case '"':
      return read_string(text);
    case 't':
      return read_word("true");
    case 'f':
      return read_word("false");
    case 'n':
      return read_word("null");
    case '[':
    case '{':
      return skip_container(*c);
    default:
      if (*c == '-' || is_digit(*c)) {
        return read_number(number);
      }
      return syntax_at_next("expected value");
  }
}

bool JsonTextCursor::finish() {
  if (peek()) {
    return syntax_at_next("trailing characters");
  }
  // peek() also answers nothing after a fault, so an empty answer alone does not prove that the
  // text ended well.
  return !failed();
}

bool JsonTextCursor::refuse_value(std::string_view expected) {
  const auto c = peek();
  if (!c) {
    return syntax_at_next("EOF while parsing a value");
  }
  std::string found;
  if (*c == 'n') {
    if (!read_word("null")) return false;
    found = "null";
  } else if (*c == 't' || *c == 'f') {
    if (!read_word(*c == 't' ? "true" : "false")) return false;
    found = *c == 't' ? "boolean `true`" : "boolean `false`";
  } else if (*c == '-' || is_digit(*c)) {
    JsonTextNumber number;
    if (!read_number(number)) return false;
    switch (number.kind) {
      case JsonTextNumber::Kind::unsigned_integer:
        found = json_text_integer(number.unsigned_value);
        break;
      case JsonTextNumber::Kind::negative_integer:
        found = json_text_integer(number.negative_value);
        break;
      case JsonTextNumber::Kind::floating:
        found = json_text_floating(number.floating_value);
        break;
    }
  } else if (*c == '"') {
    std::string text;
    if (!read_string(text)) return false;
    found = "string " + json_text_quoted(text);
  } else if (*c == '[' || *c == '{') {
    found = *c == '[' ? "sequence" : "map";
  } else {
    return syntax_at_next("expected value");
  }
  return fail_here(JsonTextFault::data,
                   "invalid type: " + found + ", expected " + std::string(expected));
}

bool JsonTextCursor::fail_here(JsonTextFault fault, std::string message) {
  return fail_at(index_, fault, std::move(message));
}

bool JsonTextCursor::fail_at_next(JsonTextFault fault, std::string message) {
  return fail_at(std::min(text_.size(), index_ + 1), fault, std::move(message));
}

bool JsonTextCursor::fail_at(std::size_t index, JsonTextFault fault, std::string message) {
  // Keeps the first fault; later ones are mostly its consequences, such as the EOF that callers
  // report once peek() answers nothing.
  if (failed()) {
    return false;
  }
  const auto before = text_.substr(0, index);
  const auto line_start = before.rfind('\n');
  const std::size_t start = line_start == std::string_view::npos ? 0 : line_start + 1;
  const auto line = 1 + std::count(before.begin(), before.begin() + start, '\n');
  fault_ = fault;
  message_ = fmt::format("{} at line {} column {}", message, line, index - start);
  return false;
}

}  // namespace vellumo

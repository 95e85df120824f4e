#include "engine/progress/log_line_labels.h"

#include <charconv>
#include <limits>
#include <string>

#include "base/utf8.h"

namespace vellumo::engine {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The text behind the first occurrence of `label`, or none when the label does not occur.
std::optional<std::string_view> text_after(std::string_view line, std::string_view label) {
  const auto at = line.find(label);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return line.substr(at + label.size());
}

// `text` without its leading Unicode white space.
std::string_view skip_whitespace(std::string_view text) {
  // The trimmed text is a view into `text`, so whatever lies before it is white space.
  const std::string_view rest = trim_unicode_whitespace(text);
  return rest.empty() ? std::string_view{} : text.substr(rest.data() - text.data());
}

// The longest prefix of `text` whose characters all satisfy `allowed`.
template <class Allowed>
std::string_view leading_run(std::string_view text, Allowed allowed) {
  std::size_t length = 0;
  while (length < text.size() && allowed(text[length])) {
    ++length;
  }
  return text.substr(0, length);
}

// The leading run of digits and thousands separators of `text`, as an integer.
std::optional<std::uint64_t> count_with_separators(std::string_view text) {
  const auto run = leading_run(text, [](char c) { return is_ascii_digit(c) || c == ','; });
  std::string digits;
  for (const char c : run) {
    if (c != ',') {
      digits.push_back(c);
    }
  }
  return parse_digits(digits);
}

}  // namespace

std::optional<std::uint64_t> parse_digits(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> unsigned_after_label(std::string_view line, std::string_view label) {
  const auto rest = text_after(line, label);
  if (!rest) {
    return std::nullopt;
  }
  return parse_digits(leading_run(skip_whitespace(*rest), is_ascii_digit));
}

std::optional<double> decimal_after_label(std::string_view line, std::string_view label) {
  const auto rest = text_after(line, label);
  if (!rest) {
    return std::nullopt;
  }
  const auto run =
      leading_run(skip_whitespace(*rest), [](char c) { return is_ascii_digit(c) || c == '.'; });
  // The run carries no sign, and from_chars refuses a value beyond the double range, so what
  // parses is finite and not negative.
  double value = 0;
  const char* end = run.data() + run.size();
  const auto [stop, error] = std::from_chars(run.data(), end, value);
  if (run.empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> paren_count_after_label(std::string_view line,
                                                     std::string_view label) {
  const auto rest = text_after(line, label);
  if (!rest) {
    return std::nullopt;
  }
  const auto inside = text_after(*rest, "(");
  if (!inside) {
    return std::nullopt;
  }
  return count_with_separators(*inside);
}

std::optional<std::uint64_t> output_count(std::string_view line) {
  const auto rest = text_after(line, "output ");
  if (!rest) {
    return std::nullopt;
  }
  return count_with_separators(skip_whitespace(*rest));
}

std::uint64_t truncate_saturating(double value) {
  // 2^64, the first value that no longer fits; NaN fails the comparison too.
  constexpr double kLimit = 18446744073709551616.0;
  if (!(value < kLimit)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace vellumo::engine

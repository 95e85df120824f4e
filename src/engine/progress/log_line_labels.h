#pragma once
// Labels in one engine log line and the numbers behind them. Labels are matched
// case-sensitively and exactly, spaces included, at their first occurrence; an empty label
// means the start of the text. A number that is missing, does not parse or overflows gives
// none. Engine logs are untrusted input: nothing here asserts on their content.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumo::engine {

// Whether `label` occurs anywhere in `line` (a plain substring test).
inline bool has_label(std::string_view line, std::string_view label) {
  return line.find(label) != std::string_view::npos;
}

// After `label` and any Unicode white space: the longest run of ASCII digits as an unsigned
// 64-bit integer.
std::optional<std::uint64_t> unsigned_after_label(std::string_view line, std::string_view label);

// After `label` and any Unicode white space: the longest run of ASCII digits and "." as a
// finite, non-negative float ("1.2.3" and a lone "." give none).
std::optional<double> decimal_after_label(std::string_view line, std::string_view label);

// After `label`, the first "(" and directly behind it (no white space skipped): a run of ASCII
// digits and "," as an unsigned integer, the commas being thousands separators ("2,048").
std::optional<std::uint64_t> paren_count_after_label(std::string_view line, std::string_view label);

// After the first "output " and any white space: a run of ASCII digits and "," as an unsigned
// integer, the commas dropped.
std::optional<std::uint64_t> output_count(std::string_view line);

// `text` as an unsigned 64-bit integer when it is a non-empty run of ASCII digits only.
std::optional<std::uint64_t> parse_digits(std::string_view text);

// A finite, non-negative figure of a log line (seconds x 1000, milliseconds) as a whole
// unsigned number: truncated, saturating at the largest unsigned 64-bit integer.
std::uint64_t truncate_saturating(double value);

}  // namespace vellumo::engine

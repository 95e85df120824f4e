/*
 * Turns raw nvidia-smi bytes into lines, then fields, then numbers. smi_output_lines() returns
 * owned strings, while smi_fields() returns views, so a line must outlive its fields. The number
 * readers take one field and answer none when the whole field does not parse.
 */
#include "gpu/smi_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace vellumo::gpu {

namespace {

template <class Unsigned>
std::optional<Unsigned> smi_unsigned(std::string_view field) {
  if (field.starts_with('+')) {
    field.remove_prefix(1);
  }
  // After one plus sign is removed a digit must follow, so "+", "++5" and "-5" all give none.
  if (field.empty() || field.front() < '0' || field.front() > '9') {
    return std::nullopt;
  }
  Unsigned value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Parsing must use up the whole field: "12 W" stops at the space and gives none.
  if (error != std::errc() || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Empty input gives one empty line, and "a\n" gives "a" and "". A carriage return stays at the end
// of its line.
std::vector<std::string> smi_output_lines(std::string_view bytes) {
  const std::string text = lossy_utf8(bytes);
  std::vector<std::string> lines;
  std::string_view rest = text;
  for (;;) {
    const auto end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) {
      return lines;
    }
    rest.remove_prefix(end + 1);
  }
}

// Empty fields are kept, so positions stay aligned with the queried columns: "a,,b" gives three
// fields.
std::vector<std::string_view> smi_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(',');
    fields.push_back(trim_unicode_whitespace(line.substr(0, comma)));
    if (comma == std::string_view::npos) {
      return fields;
    }
    line.remove_prefix(comma + 1);
  }
}

bool is_gpu_uuid_field(std::string_view field) {
  return field.size() >= 4 && field.starts_with("GPU-");
}

std::optional<std::uint32_t> smi_u32(std::string_view field) {
  return smi_unsigned<std::uint32_t>(field);
}

std::optional<std::uint64_t> smi_u64(std::string_view field) {
  return smi_unsigned<std::uint64_t>(field);
}

std::optional<std::uint32_t> smi_watts(std::string_view field) {
  // "250.50 W" becomes "250.50" and ends as 251. A field made of letters alone becomes empty and
  // gives none.
  while (!field.empty() && (field.back() == ' ' || is_ascii_letter(field.back()))) {
    field.remove_suffix(1);
  }
  std::string_view number = trim_unicode_whitespace(field);
  if (number.starts_with('+')) {
    number.remove_prefix(1);  // from_chars reads no plus sign
  }
  // from_chars, unlike strtod, does not follow the locale's decimal separator.
  double watts = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), watts);
  if (number.empty() || end != number.data() + number.size() ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  // from_chars leaves `watts` unchanged on a range error, so the text decides: "1e-999" gives 0
  // and "1e999" gives infinity, which is clamped below.
  if (error == std::errc::result_out_of_range) {
    // Too small to represent rounds to 0 like a negative value; too large clamps.
    const bool tiny = number.find_first_of("eE") != std::string_view::npos &&
                      number.find("-", number.find_first_of("eE")) != std::string_view::npos;
    watts = number.starts_with('-') || tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (std::isnan(watts) || watts <= 0.0) {
    return 0;
  }
  const double rounded = std::round(watts);
  // The limit is compared before the cast, since converting a double outside the integer's range
  // is undefined behaviour.
  return rounded >= kMax ? std::numeric_limits<std::uint32_t>::max()
                         : static_cast<std::uint32_t>(rounded);
}

}  // namespace vellumo::gpu

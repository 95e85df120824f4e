/*
 * Parses a version from its right end inwards: the build is cut off at the first "+", the
 * pre-release at the first "-" of what remains, and the three numbers are then read left to right.
 * Each piece is checked once cut, and any failure returns the same error with the whole input.
 */
#include "base/semantic_version.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vellumo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

std::optional<std::uint64_t> numeric_part(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits get this far, so this refuses values past 64 bits, such as 18446744073709551616.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether `text` is a non-empty list of dot-separated identifiers; a numeric pre-release
// identifier may not have leading zeros.
bool valid_identifiers(std::string_view text, bool pre_release) {
  if (text.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    // Without a further dot, dot - start is still at least the remaining length, so substr takes
    // the rest.
    const std::string_view part = text.substr(start, dot - start);
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return false;
    if (pre_release && all_digits(part) && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto invalid = [text] { return fail("Invalid semantic version: " + std::string(text)); };
  SemanticVersion version;
  std::string_view rest = text;
  // The build goes first because it may hold hyphens: in "1.0.0+a-b" the search for "-" would
  // otherwise cut inside it.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    if (!valid_identifiers(version.build, false)) return invalid();
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    if (!valid_identifiers(version.pre_release, true)) return invalid();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return invalid();
    const auto value = numeric_part(rest.substr(0, dot));
    if (!value) return invalid();
    *parts[i] = *value;
    // After the patch, dot equals the size, and substr would throw for a start one past it.
    rest = rest.substr(std::min(dot + 1, rest.size()));
  }
  if (!rest.empty()) return invalid();
  return version;
}

}  // namespace vellumo

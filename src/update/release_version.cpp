/*
 * Decides whether one semantic version ranks above another. Both texts are first cut into views
 * and validated, then compared from the major number down to the pre-release identifiers. The
 * comparison functions rely on that validation, above all on numbers having no leading zeros.
 */
#include "update/release_version.h"

#include <algorithm>
#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace vellumo::update {

namespace {

// A parsed version; the numbers and identifiers stay text, compared as numbers by length and
// digits, so no value is too large.
struct Version {
  // The views point into the text given to parse_version, so a Version must not outlive that text.
  std::string_view major, minor, patch;
  std::vector<std::string_view> pre_release;
};

bool is_digits(std::string_view text) {
  // The test for empty text is needed because all_of is true when there are no characters.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A number without leading zeros ("0" itself allowed).
bool is_plain_number(std::string_view text) {
  return is_digits(text) && (text.size() == 1 || text.front() != '0');
}

// Empty parts are kept, so n separators give n + 1 parts. That is how "1..2" or a trailing "-"
// reaches the identifier and number tests as an empty part and is refused.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  // The build part is cut off first because it may contain "-" itself: in "1.2.0+a-b" the dash
  // starts no pre-release.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version version;
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = split(text.substr(dash + 1), '.');
    for (std::string_view part : version.pre_release) {
      // "rc.01" is refused for its leading zero, while "0a" passes because it is not a number.
      // Build identifiers have no such rule.
      if (!is_identifier(part) || (is_digits(part) && !is_plain_number(part))) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3 || !std::all_of(core.begin(), core.end(), is_plain_number)) {
    return std::nullopt;
  }
  version.major = core[0];
  version.minor = core[1];
  version.patch = core[2];
  return version;
}

// Numbers without leading zeros: the longer is larger, else the digits decide.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // 10 is above 9 because it has more digits; plain text order would put "10" first.
  if (a.size() != b.size()) {
    return a.size() <=> b.size();
  }
  return a <=> b;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) return compare_numbers(a, b);
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_pre_releases(const std::vector<std::string_view>& a,
                                          const std::vector<std::string_view>& b) {
  // A release without pre-release identifiers is above every pre-release of it.
  if (a.empty() || b.empty()) {
    // The operands are swapped on purpose: with `a` empty and two identifiers in `b`, 2 <=> 0
    // makes `a` the greater. Two empty lists are equal.
    return b.size() <=> a.size();
  }
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (const auto order = compare_identifiers(a[i], b[i]); order != 0) return order;
  }
  // All shared identifiers are equal here, so the longer list ranks higher: "rc.1" is above "rc".
  return a.size() <=> b.size();
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  for (const auto& [x, y] :
       {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (const auto order = compare_numbers(x, y); order != 0) return order;
  }
  return compare_pre_releases(a.pre_release, b.pre_release);
}

}  // namespace

Result<bool> is_newer_version(std::string_view announced, std::string_view current) {
  const auto newer = parse_version(announced);
  if (!newer) {
    return fail("Invalid semantic version: " + std::string(announced));
  }
  const auto running = parse_version(current);
  if (!running) {
    return fail("Invalid semantic version: " + std::string(current));
  }
  return compare_versions(*newer, *running) > 0;
}

}  // namespace vellumo::update

#pragma once
// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD].
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // the dot-separated identifiers after "-", empty for none
  std::string build;        // the dot-separated identifiers after "+", empty for none

  bool operator==(const SemanticVersion&) const = default;
};

// Parses `text` strictly: three decimal numbers without leading zeros that fit 64 bits, then
// optionally "-" and pre-release identifiers (ASCII letters, digits and "-"; a numeric one
// without leading zeros) and "+" and build identifiers (the same characters, leading zeros
// allowed); no identifier is empty and nothing else may follow.
// Error: "Invalid semantic version: <text>". Pure; any thread.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace vellumo

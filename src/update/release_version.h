#pragma once
// The order of release versions: semantic versions (MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD]),
// compared by their precedence.
#include <string_view>

#include "base/error.h"

namespace vellumo::update {

// Whether `announced` is a newer release than `current`: its semantic-version precedence is
// higher (a pre-release is lower than its release, pre-release identifiers compare one by one,
// numeric ones as numbers and below alphanumeric ones; build metadata is ignored, so two
// versions that differ only there are equal and not newer). Both are parsed strictly: three
// decimal numbers without leading zeros, then optionally "-" and dot-separated pre-release
// identifiers (ASCII letters, digits and "-"; a numeric one without leading zeros), then
// optionally "+" and build identifiers (the same characters); no identifier empty, nothing
// after. Error: "Invalid semantic version: <text>" for the first that does not parse. Pure.
Result<bool> is_newer_version(std::string_view announced, std::string_view current);

}  // namespace vellumo::update

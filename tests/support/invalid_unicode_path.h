#pragma once
// Paths that no Unicode text can name, for the checks that refuse or replace such names.
#include <filesystem>
#include <string_view>

namespace vellumo::testing {

// The path `before` + one unit that is not Unicode + `after` (both ASCII): the byte 0xFF on
// POSIX, where names are bytes, and the unpaired surrogate U+D800 on Windows, where names are
// UTF-16.
std::filesystem::path path_with_invalid_unicode(std::string_view before, std::string_view after);

}  // namespace vellumo::testing

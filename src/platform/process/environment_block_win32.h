#pragma once
// The environment block handed to CreateProcessW.
#include <map>
#include <optional>
#include <string>

namespace vellumo::platform::win32 {

// This process's environment with `changes` applied (a value sets, none removes; names match
// without regard to case, as Windows treats them), as a CREATE_UNICODE_ENVIRONMENT block:
// "NAME=VALUE\0" entries sorted by name without regard to case, then one more '\0'.
std::wstring environment_block(const std::map<std::string, std::optional<std::string>>& changes);

}  // namespace vellumo::platform::win32

#pragma once
// Texts for Win32 error codes, for error values that carry the operating system's reason.
#include <string>
#include <string_view>

#include <windows.h>

namespace vellumo::platform::win32 {

// The system's message for `code` followed by the code, e.g. "Access is denied. (error 5)".
std::string error_text(DWORD code);

// "<what>: <error_text(GetLastError())>"; call right after the failing Win32 call.
std::string last_error_text(std::string_view what);

}  // namespace vellumo::platform::win32

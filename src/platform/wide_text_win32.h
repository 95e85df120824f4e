#pragma once
// UTF-8 <-> UTF-16 conversion at the Win32 boundary. The rest of the program speaks UTF-8;
// every wide string handed to or taken from the Win32 API goes through these.
#include <filesystem>
#include <string>
#include <string_view>

namespace vellumo::platform::win32 {

// UTF-16 form of UTF-8 `text`; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-8 form of UTF-16 `text`; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

// A path from UTF-8 text (std::filesystem::path(std::string) would use the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of a path.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vellumo::platform::win32

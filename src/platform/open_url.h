#pragma once
#include <expected>
#include <string>

namespace vellumo::platform {

// Opens an http(s) URL in the user's browser (ShellExecuteW; xdg-open started from an argument
// vector on POSIX). Other schemes are refused.
std::expected<void, std::string> open_url_in_browser(const std::string& url);

}  // namespace vellumo::platform

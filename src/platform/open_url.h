#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vellumo::platform {

// Why an address was not handed to the browser.
struct OpenUrlError {
  // Windows: ShellExecuteW's answer (32 or below) when the shell refused the address; none on
  // POSIX and for an address refused before the system was asked.
  std::optional<std::intptr_t> shell_code;
  std::string reason;  // the failure in words
};

// Opens an http(s) URL in the user's browser (ShellExecuteW with the verb "open" and the normal
// window state; xdg-open started from an argument vector on POSIX, reaped without waiting for
// it). Other schemes are refused. Returns once the system has the address; any thread.
std::expected<void, OpenUrlError> open_url_in_browser(const std::string& url);

}  // namespace vellumo::platform

#include "platform/open_url.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>

#include "platform/wide_text_win32.h"

namespace vellumo::platform {

namespace {
// Whether `text` starts with `prefix` (in any case) and has more after it.
bool starts_with_ignoring_case(const std::string& text, std::string_view prefix) {
  return text.size() > prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}
}  // namespace

std::expected<void, OpenUrlError> open_url_in_browser(const std::string& url) {
  if (!starts_with_ignoring_case(url, "http://") && !starts_with_ignoring_case(url, "https://")) {
    return std::unexpected(
        OpenUrlError{.reason = "Only http and https addresses can be opened in the browser"});
  }
  // ShellExecuteW answers a value above 32 on success, an error code otherwise.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win32::to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    return std::unexpected(
        OpenUrlError{.shell_code = result,
                     .reason = "Cannot open the browser (error " + std::to_string(result) + ")"});
  }
  return {};
}

}  // namespace vellumo::platform

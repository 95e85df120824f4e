#include "platform/system_error_win32.h"

#include "platform/wide_text_win32.h"

namespace vellumo::platform::win32 {

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = length > 0 ? std::wstring(buffer, length) : std::wstring();
  LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  const std::string code_text = "(error " + std::to_string(code) + ")";
  return message.empty() ? code_text : to_utf8(message) + " " + code_text;
}

std::string last_error_text(std::string_view what) {
  const DWORD code = GetLastError();
  return std::string(what) + ": " + error_text(code);
}

}  // namespace vellumo::platform::win32

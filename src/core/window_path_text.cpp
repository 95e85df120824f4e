#include "core/window_path_text.h"

#include <exception>

#include "base/utf8.h"

namespace vellumo::core {

Result<std::string> path_to_window_text(const std::filesystem::path& path) {
  constexpr const char* kInvalid = "path contains invalid UTF-8 characters";
  std::u8string bytes;
  try {
    bytes = path.u8string();  // converts from UTF-16 on Windows; may refuse bad surrogates
  } catch (const std::exception&) {
    return fail(kInvalid);
  }
  std::string text(bytes.begin(), bytes.end());
  if (!is_valid_utf8(text)) {
    return fail(kInvalid);
  }
  return text;
}

}  // namespace vellumo::core

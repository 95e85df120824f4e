#include "engine/model_files/path_name_text.h"

#include "core/settings/path_text.h"

namespace vellumo::engine {

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (name.empty()) {
    return std::nullopt;
  }
  // The lossy form names the same file only when nothing had to be replaced.
  std::string text = core::path_to_utf8_lossy(name);
  if (core::path_from_utf8(text) != name) {
    return std::nullopt;
  }
  return text;
}

}  // namespace vellumo::engine

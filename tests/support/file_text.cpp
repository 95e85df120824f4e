/*
 * Moves whole files in binary mode, so that line endings and zero bytes pass unchanged on Windows
 * too.
 */
#include "support/file_text.h"

#include <fstream>
#include <iterator>

namespace vellumo::testing {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // Truncation drops the tail of a longer file already at this path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vellumo::testing

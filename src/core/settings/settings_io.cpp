/*
 * Reads a settings file whole within a size limit, creates the folder a file needs, and replaces a
 * file's content. Savers call the folder step before the replacement.
 */
#include "core/settings/settings_io.h"

#include <fstream>
#include <system_error>

#include "platform/files/durable_file.h"

namespace vellumo::core {

std::optional<std::string> read_settings_file(const std::filesystem::path& path,
                                              std::size_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::nullopt;
  }
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > max_bytes) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  // Read one byte past the size seen, so a file that grew meanwhile is still bounded.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  // Coming up short is the normal case: a file of 5 bytes is asked for 6 and gives 5. That sets
  // the eof and fail bits but not bad, so the test below uses bad() and the count.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto read = static_cast<std::size_t>(in.gcount());
  if (in.bad() || read > max_bytes) {
    return std::nullopt;
  }
  bytes.resize(read);
  return bytes;
}

Result<void> create_parent_folder(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  // A bare file name has no parent part, so there is nothing to create.
  if (parent.empty()) {
    return {};
  }
  std::error_code ec;
  // A folder that already exists is no error, so repeated saves pass.
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    return fail(ec.message());
  }
  return {};
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  return platform::write_file_durably(path, bytes);
}

}  // namespace vellumo::core

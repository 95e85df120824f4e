/*
 * Adds up file sizes in one pass over a folder, without descending. One error code is shared by
 * opening, stepping and inspecting, and any error discards the partial sum, because a sum that is
 * too low would let a write past the quota.
 */
#include "context/archive/folder_file_bytes.h"

#include <system_error>

#include "base/saturating.h"

namespace vellumo::context {

namespace fs = std::filesystem;

std::expected<std::uint64_t, std::string> folder_file_bytes(const fs::path& folder,
                                                            const std::optional<fs::path>& except) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  std::uint64_t used = 0;
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (error) {
      break;
    }
    // The status is that of the entry itself, so a link to a regular file is skipped too.
    if (!fs::is_regular_file(status) || (except && it->path() == *except)) {
      continue;
    }
    const auto size = it->file_size(error);
    if (error) {
      break;
    }
    used = saturating_add(used, size);
  }
  if (error) {
    return std::unexpected(error.message());
  }
  return used;
}

}  // namespace vellumo::context

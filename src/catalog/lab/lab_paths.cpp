/*
 * Reads the Lab root from the environment and answers questions about paths. The containment test
 * compares components and resolves no links itself, so both paths must go through canonical_path()
 * first.
 */
#include "catalog/lab/lab_paths.h"

#include <algorithm>
#include <system_error>

#include "base/utf8.h"
#include "core/settings/path_text.h"
#include "platform/files/known_folders.h"

namespace vellumo::catalog {

namespace fs = std::filesystem;

std::optional<fs::path> lab_root_setting() {
  auto value = platform::env_value(kLabRootVariable);
  if (!value || value->empty() || !is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return core::path_from_utf8(*value);
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return fail(core::path_to_utf8_lossy(path) + ": " + ec.message());
  }
  return canonical;
}

bool is_isolated_lab_root(const fs::path& root) {
  const auto name = core::path_to_window_text(root.filename());
  return name && *name == kLabRootName;
}

bool lies_inside(const fs::path& folder, const fs::path& path) {
  const auto folder_parts = std::distance(folder.begin(), folder.end());
  const auto path_parts = std::distance(path.begin(), path.end());
  // The length test comes first: it refuses the folder itself and keeps std::equal from running
  // past the end of `path`. Whole components are compared, so "/lab" does not contain "/lab2/x".
  return path_parts > folder_parts && std::equal(folder.begin(), folder.end(), path.begin());
}

bool is_regular_file_path(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace vellumo::catalog

/*
 * Locates the per-user folder of the managed runtime and searches a folder tree for a file by
 * name. The search calls itself for each subfolder it enters, every level spending one unit of
 * `depth`, and returns at the first match.
 */
#include "catalog/runtime_folder.h"

#include <system_error>

#include "core/app_paths.h"
#include "core/ascii_case.h"
#include "core/path_text.h"

namespace vellumo::catalog {

namespace fs = std::filesystem;

Result<fs::path> runtime_dir() {
  auto data = core::app_data_dir_or_temp();
  if (!data) {
    return fail(data.error());
  }
  return *data / "runtime";
}

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name,
                                            std::size_t depth) {
  std::error_code error;
  if (depth == 0 || !fs::is_directory(folder, error)) {
    return std::nullopt;
  }
  fs::directory_iterator entries(folder, error);
  // increment(error) reports a failed step through `error`, where ++ would throw; the loop then
  // ends as if the listing were complete.
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    std::error_code kind_error;
    if (entry.is_regular_file(kind_error) &&
        core::equals_ignoring_ascii_case(core::path_to_utf8_lossy(entry.path().filename()), name)) {
      return entry.path();
    }
    if (entry.is_directory(kind_error)) {
      // With depth 2 the files of `folder` and of its direct subfolders are examined; the call one
      // level further down gets depth 0 and returns at once.
      if (auto found = find_file_recursive(entry.path(), name, depth - 1)) {
        return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace vellumo::catalog

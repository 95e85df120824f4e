#include "engine/process/runtime_dir.h"

#include <system_error>

#include "core/ascii_case.h"
#include "core/settings/app_paths.h"
#include "engine/model_files/path_name_text.h"

namespace vellumo::engine {

namespace fs = std::filesystem;

Result<fs::path> runtime_dir() {
  auto data = core::app_data_dir_or_temp();
  if (!data) {
    return fail(data.error());
  }
  return *data / "runtime";
}

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name,
                                            unsigned depth) {
  std::error_code ec;
  if (depth == 0 || !fs::is_directory(folder, ec)) {
    return std::nullopt;
  }
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto& entry = *it;
    std::error_code entry_error;
    if (entry.is_regular_file(entry_error)) {
      const auto entry_name = file_name_text(entry.path());
      if (entry_name && core::equals_ignoring_ascii_case(*entry_name, name)) {
        return entry.path();
      }
    } else if (!entry_error && entry.is_directory(entry_error)) {
      if (auto found = find_file_recursive(entry.path(), name, depth - 1)) {
        return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace vellumo::engine

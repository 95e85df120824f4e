/*
 * Turns the optional data-folder path into a result, so callers get an error text when there is
 * none.
 */
#include "engines/brambledex_log_path.h"

#include "core/settings/app_paths.h"

namespace vellumo::engines {

Result<std::filesystem::path> brambledex_log_path() {
  auto path = core::app_data_file("brambledex-managed.log");
  if (!path) {
    return fail("Local app directory unavailable");
  }
  return std::move(*path);
}

}  // namespace vellumo::engines

/*
 * Joins the private temporary folder and this application's process id into the log's path; the
 * file itself is not created here.
 */
#include "engine/process/engine_log_path.h"

#include <fmt/format.h>

#include "platform/files/known_folders.h"

namespace vellumo::engine {

Result<std::filesystem::path> engine_log_path() {
  auto folder = platform::private_temp_dir();
  if (!folder) {
    return fail(folder.error());
  }
  return *folder / fmt::format("vellumo-llama-server-{}.log", platform::process_id());
}

}  // namespace vellumo::engine

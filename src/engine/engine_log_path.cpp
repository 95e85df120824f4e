/*
 * Builds the log's path from the temporary folder and this process's id; creates nothing.
 */
#include "engine/engine_log_path.h"

#include <fmt/format.h>

#include "platform/known_folders.h"

namespace vellumo::engine {

std::filesystem::path engine_log_path() {
  return platform::system_temp_dir() /
         fmt::format("vellumo-llama-server-{}.log", platform::process_id());
}

}  // namespace vellumo::engine

/*
 * Finds the llama-server program by trying places in a fixed order and taking the first hit: the
 * configured path, the environment variable, the runtime folder, the backup runtimes, the
 * application's own folder and last the search path. Each place answers none instead of an error,
 * so a stale setting or an unset variable just leads to the next one. Nothing is remembered
 * between calls.
 */
#include "engine/process/llama_server_exe.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "core/settings/path_text.h"
#include "engine/model_files/path_name_text.h"
#include "engine/process/engine_file_names.h"
#include "engine/process/runtime_dir.h"
#include "platform/files/known_folders.h"
#include "platform/process/find_on_path.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

constexpr unsigned kRuntimeSearchDepth = 4;
constexpr std::string_view kBackupPrefix = "runtime-backup-";

// With the error code overload, a path that cannot be examined counts as absent and does not
// throw.
std::optional<fs::path> existing_file(const fs::path& path) {
  std::error_code ec;
  if (!path.empty() && fs::is_regular_file(path, ec)) {
    return path;
  }
  return std::nullopt;
}

// A setting of blanks only counts as unset.
std::optional<fs::path> configured(std::string_view configured_path) {
  const std::string_view trimmed = trim_unicode_whitespace(configured_path);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return existing_file(core::path_from_utf8(trimmed));
}

// Unlike the configured path, the value is used untrimmed; one that is not valid UTF-8 is ignored.
std::optional<fs::path> from_environment() {
  const auto value = platform::env_value("VELLUMO_LLAMA_SERVER");
  if (!value || !is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return existing_file(core::path_from_utf8(*value));
}

std::optional<fs::path> in_runtime_dir() {
  const auto runtime = runtime_dir();
  if (!runtime) {
    return std::nullopt;
  }
  return find_file_recursive(*runtime, engine_file_names().server, kRuntimeSearchDepth);
}

// The "runtime-backup-*" folders beside the runtime folder, in descending order of path.
std::vector<fs::path> backup_folders(const fs::path& runtime) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(runtime.parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto name = file_name_text(it->path());
    std::error_code entry_error;
    if (name && name->starts_with(kBackupPrefix) && it->is_directory(entry_error)) {
      folders.push_back(it->path());
    }
  }
  if (ec) {
    return {};  // a listing failure skips the backups altogether
  }
  // Paths compare as text, not by number: "runtime-backup-9" comes before "runtime-backup-10" in
  // this descending order.
  std::ranges::sort(folders, std::greater<>());
  return folders;
}

std::optional<fs::path> in_backup_runtimes() {
  const auto runtime = runtime_dir();
  if (!runtime) {
    return std::nullopt;
  }
  const auto names = engine_file_names();
  for (const auto& folder : backup_folders(*runtime)) {
    const auto found = find_file_recursive(folder, names.server, kRuntimeSearchDepth);
    // A backup counts only when both libraries lie in the same folder as the program found;
    // otherwise the search moves on to the next backup folder.
    if (found && existing_file(found->parent_path() / names.llama_library) &&
        existing_file(found->parent_path() / names.ggml_library)) {
      return found;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> beside_the_application() {
  const fs::path folder = platform::executable_dir();
  const std::string_view server = engine_file_names().server;
  // A copy in the "runtime" subfolder wins over one directly beside the application.
  if (auto found = existing_file(folder / "runtime" / server)) {
    return found;
  }
  return existing_file(folder / server);
}

}  // namespace

std::optional<fs::path> resolve_llama_server_exe(std::string_view configured_path) {
  if (auto found = configured(configured_path)) {
    return found;
  }
  using Step = std::optional<fs::path> (*)();
  // The array's order is the priority, so moving an entry changes which installation is launched
  // when several exist.
  constexpr Step kSteps[] = {from_environment, in_runtime_dir, in_backup_runtimes,
                             beside_the_application};
  for (const Step step : kSteps) {
    if (auto found = step()) {
      return found;
    }
  }
  return platform::find_on_path(std::string(engine_file_names().server));
}

}  // namespace vellumo::engine

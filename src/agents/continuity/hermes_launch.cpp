#include "agents/continuity/hermes_launch.h"

#include <algorithm>
#include <system_error>

#include "base/utf8.h"
#include "core/settings/path_text.h"
#include "platform/files/known_folders.h"

namespace vellumo::agents {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical_form(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::canonical(path, error);
  if (error) {
    return std::nullopt;
  }
  return canonical;
}

// `path` is `folder` or lies below it, compared component by component.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const auto [folder_end, path_end] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

bool is_existing_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool inside_git_checkout(const fs::path& canonical_workspace) {
  for (fs::path folder = canonical_workspace;; folder = folder.parent_path()) {
    std::error_code error;
    const auto marker = fs::status(folder / ".git", error);
    if (fs::is_directory(marker) || fs::is_regular_file(marker)) {
      return true;
    }
    if (folder == folder.parent_path()) {
      return false;
    }
  }
}

}  // namespace

fs::path hermes_home_dir() {
  if (auto home = platform::env_dir("HERMES_HOME")) {
    return *home;
  }
  if (auto local = platform::env_dir("LOCALAPPDATA")) {
    return *local / "hermes";
  }
  if (auto temp = platform::private_temp_dir()) {
    return *temp / "hermes";
  }
  return {};
}

fs::path hermes_executable(const fs::path& home) { return home / "bin" / "hermes.exe"; }

bool hermes_can_resume(const HermesLaunchInputs& inputs) {
  const fs::path workspace = core::path_from_utf8(inputs.workspace);
  if (!workspace.is_absolute() || !is_existing_folder(workspace)) {
    return false;
  }
  const auto canonical_workspace = canonical_form(workspace);
  if (!canonical_workspace) {
    return false;
  }
  if (const auto canonical_home = canonical_form(inputs.home);
      canonical_home && lies_inside(*canonical_workspace, *canonical_home)) {
    return false;
  }
  if (!inside_git_checkout(*canonical_workspace) || trim_unicode_whitespace(inputs.model).empty()) {
    return false;
  }
  std::error_code error;
  return inputs.executable.is_absolute() && fs::is_regular_file(inputs.executable, error);
}

std::vector<std::string> hermes_arguments(const fs::path& query_file, std::string_view model,
                                          std::string_view workspace) {
  return {"chat",
          "--query-file",
          core::path_to_utf8_lossy(query_file),
          "--oneshot",
          "--format",
          "stream-json",
          "--provider",
          "custom",
          "--base-url",
          std::string(kHermesBaseUrl),
          "--model",
          std::string(model),
          "--in",
          std::string(workspace),
          "--max-turns",
          "16",
          "--run-budget",
          "900"};
}

std::map<std::string, std::optional<std::string>> hermes_environment(const fs::path& home,
                                                                     std::string_view task_id,
                                                                     std::uint64_t generation) {
  return {{"HERMES_HOME", core::path_to_utf8_lossy(home)},
          {"VELLUMO_CONTINUITY_RESUME_TASK_ID", std::string(task_id)},
          {"VELLUMO_CONTINUITY_RESUME_GENERATION", std::to_string(generation)}};
}

}  // namespace vellumo::agents

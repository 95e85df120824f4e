/*
 * Works out where the application's files live by joining names onto the local data folder; it
 * opens no file and does not check that one exists. The named paths go through app_data_file(), so
 * they share its rule of no folder, no path.
 */
#include "core/settings/app_paths.h"

#include "platform/files/known_folders.h"

namespace vellumo::core {

namespace {
constexpr const char* kAppFolder = "Vellumo";
}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  auto base = platform::local_app_data_dir();
  if (!base) {
    return std::nullopt;
  }
  return *base / kAppFolder;
}

// Tries the private temporary folder only when there is no local data folder, and passes on that
// second lookup's error.
Result<std::filesystem::path> app_data_dir_or_temp() {
  if (auto dir = app_data_dir()) {
    return *dir;
  }
  auto temp = platform::private_temp_dir();
  if (!temp) {
    return fail(temp.error());
  }
  return *temp / kAppFolder;
}

// The name must be relative: operator/ drops the folder when its right side is an absolute path.
std::optional<std::filesystem::path> app_data_file(const char* file_name) {
  auto dir = app_data_dir();
  if (!dir) {
    return std::nullopt;
  }
  return *dir / file_name;
}

std::optional<std::filesystem::path> backend_route_path() {
  return app_data_file("backend-route.json");
}
std::optional<std::filesystem::path> last_model_request_path() {
  return app_data_file("last-model.json");
}
std::optional<std::filesystem::path> selected_model_path_file() {
  return app_data_file("selected-model.txt");
}
std::optional<std::filesystem::path> autoload_saved_model_file() {
  return app_data_file("autoload-saved-model.txt");
}
std::optional<std::filesystem::path> safe_nemotron_autorun_path() {
  return app_data_file("safe-nemotron-autorun.json");
}
std::optional<std::filesystem::path> nemotron_expert_tuning_path() {
  return app_data_file("nemotron-expert-tuning.json");
}
std::optional<std::filesystem::path> window_layout_path() {
  return app_data_file("window-layout.json");
}

}  // namespace vellumo::core

#pragma once
// The application data folder and the files of the core that live in it.
//
// The folder is "Vellumo" in the user's local data folder (platform::local_app_data_dir():
// %LOCALAPPDATA%; on POSIX without it $XDG_DATA_HOME or ~/.local/share). Two rules exist for
// files when there is no local data folder (LOCALAPPDATA set but empty, say): the core's own
// files have no path (readers answer "nothing saved", writers write nothing or refuse), and a
// few settings files fall back to "Vellumo" inside this user's private temporary folder.
#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vellumo::core {

// <local data folder>/Vellumo (%LOCALAPPDATA%\Vellumo on Windows); none without the folder.
std::optional<std::filesystem::path> app_data_dir();

// app_data_dir(), or "Vellumo" inside the user's private temporary folder when there is no
// local data folder. Fails only when that private folder cannot be made safe.
Result<std::filesystem::path> app_data_dir_or_temp();

// "<folder>/<file>" for the folder of app_data_dir(); none without a local data folder.
std::optional<std::filesystem::path> app_data_file(const char* file_name);

// The core's own files; each is none without a local data folder.
std::optional<std::filesystem::path> backend_route_path();           // backend-route.json
std::optional<std::filesystem::path> last_model_request_path();      // last-model.json
std::optional<std::filesystem::path> selected_model_path_file();     // selected-model.txt
std::optional<std::filesystem::path> autoload_saved_model_file();    // autoload-saved-model.txt
std::optional<std::filesystem::path> safe_nemotron_autorun_path();   // safe-nemotron-autorun.json
std::optional<std::filesystem::path> nemotron_expert_tuning_path();  // nemotron-expert-tuning.json
std::optional<std::filesystem::path> window_layout_path();           // window-layout.json

}  // namespace vellumo::core

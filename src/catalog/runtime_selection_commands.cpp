/*
 * Turns the two window commands into calls of the runtime selection, with JSON arguments in and a
 * JSON answer or an error text out. choose_model() passes the gates, shows the dialog, vets the
 * chosen file and applies it. It hands over the mode it read before the dialog, so that
 * apply_model_choice() can notice a change made meanwhile.
 */
#include "catalog/runtime_selection_commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/json_strict.h"
#include "catalog/host_conventions.h"
#include "catalog/runtime_selection.h"
#include "core/ascii_case.h"
#include "core/settings/model_selection_files.h"
#include "core/settings/path_text.h"
#include "engine/model_files/gguf_model_check.h"
#include "engine/model_files/model_file_json.h"
#include "engine/model_files/mtp_model_files.h"
#include "engine/model_files/path_name_text.h"

namespace vellumo::catalog {

namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing or unreadable folder answer false instead of throwing.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The folder of the selected model, else the default models folder, when it is a folder;
// empty for the dialog's own default.
fs::path model_dialog_start_folder() {
  // Only the parent folder is tested, so it is still offered after the model file itself has been
  // deleted.
  if (const auto selected = core::load_selected_model_path()) {
    if (fs::path folder = selected->parent_path(); !folder.empty() && is_folder(folder)) {
      return folder;
    }
  }
  if (auto fallback = default_models_folder(); fallback && is_folder(*fallback)) {
    return *fallback;
  }
  return {};
}

// True for "mmproj-a.gguf" and "MMProj.gguf", false for "model-mmproj.gguf". A name shorter than
// the prefix is clipped by substr() to its own length and does not match. A path without a usable
// name answers false here and is refused later by chosen_model_record().
bool names_vision_projector(const fs::path& path) {
  const auto name = engine::file_name_text(path);
  constexpr std::string_view kPrefix = "mmproj";
  return name && core::equals_ignoring_ascii_case(std::string_view(*name).substr(0, kPrefix.size()),
                                                  kPrefix);
}

// The record of the chosen file, after the checks that refuse it as a main model.
Result<engine::ModelFileInfo> chosen_model_record(const fs::path& path) {
  if (auto warning = engine::mtp_file_warning(path)) {
    return fail(*warning);
  }
  if (names_vision_projector(path)) {
    return fail("Choose the main GGUF, not a vision projector (mmproj).");
  }
  auto size = engine::validate_gguf_model(path);
  if (!size) {
    return fail(size.error());
  }
  auto name = engine::file_name_text(path);
  if (!name) {
    return fail("Invalid model filename");
  }
  return engine::ModelFileInfo{
      .path = core::path_to_utf8_lossy(path), .name = std::move(*name), .size_bytes = *size};
}

}  // namespace

core::CommandAnswer choose_model(core::RuntimeState& state, core::FileDialog& dialog,
                                 const nlohmann::json& args) {
  const auto allow_switch =
      core::command_argument(args, "choose_model", "allowCompatibilitySwitch", json_as<bool>);
  if (!allow_switch) {
    return fail(allow_switch.error());
  }
  const auto mode = check_model_choice_allowed(state);
  if (!mode) {
    return fail(mode.error());
  }
  const auto chosen = dialog.pick_file("Change main GGUF model", {{"GGUF model", {"gguf"}}},
                                       model_dialog_start_folder());
  // A closed dialog is a successful answer, not an error; nothing has been claimed or written up
  // to this point.
  if (!chosen) {
    return nlohmann::ordered_json(nullptr);
  }
  auto record = chosen_model_record(*chosen);
  if (!record) {
    return fail(record.error());
  }
  auto applied = apply_model_choice(state, *mode, *allow_switch, *record);
  if (!applied) {
    return fail(applied.error());
  }
  return engine::model_file_json(*applied);
}

core::CommandAnswer select_brambledex_runtime(core::RuntimeState& state,
                                              const nlohmann::json& args) {
  const auto enabled =
      core::command_argument(args, "select_brambledex_runtime", "enabled", json_as<bool>);
  if (!enabled) {
    return fail(enabled.error());
  }
  // No dialog stands between the request and the change, so the gates run once, inside
  // select_runtime().
  auto selected = select_runtime(state, *enabled);
  if (!selected) {
    return fail(selected.error());
  }
  return nlohmann::ordered_json(*selected);
}

}  // namespace vellumo::catalog

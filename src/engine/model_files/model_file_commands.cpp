/*
 * Answers the window's requests to list, select or choose a model file. The two select commands
 * share one path: read the file's record, test it against their own rule, store it in the runtime
 * state, then answer it as JSON. Storing comes after the tests, so a refused file leaves the
 * previous selection in place. Listing and the draft dialog only answer records and change no
 * selection.
 */
#include "engine/model_files/model_file_commands.h"

#include <string>

#include "base/json_strict.h"
#include "core/settings/model_selection_files.h"
#include "core/settings/path_text.h"
#include "engine/model_files/fast_model_scan.h"
#include "engine/model_files/model_file_info.h"
#include "engine/model_files/model_file_json.h"
#include "engine/model_files/pinned_model_files.h"
#include "engine/model_files/quick_model_picker.h"

namespace vellumo::engine {

namespace {

constexpr const char* kNotAFastModel = "The selected GGUF is not a supported fast-model candidate.";
constexpr const char* kNotTheBenchmarkedNemotron =
    "Expected the previously benchmarked Nemotron Bolt 74B GGUF on internal NVMe";

// Makes `model` the selected model; error: `lock_failure` when the model state's lock is
// poisoned (the two commands name it differently).
Result<void> select_model(core::RuntimeState& state, const ModelFileInfo& model,
                          const char* lock_failure) {
  if (!state.selected_model.set(model)) return fail(lock_failure);
  return {};
}

}  // namespace

core::CommandAnswer discover_fast_models(core::RuntimeState& state, const nlohmann::json&) {
  // Starting from an array makes an empty scan answer [] and not null.
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (const ModelFileInfo& model : scan_fast_models(fast_model_roots(state))) {
    models.push_back(model_file_json(model));
  }
  return models;
}

core::CommandAnswer select_fast_model(core::RuntimeState& state, const nlohmann::json& args) {
  const auto path =
      core::command_argument(args, "select_fast_model", "modelPath", json_as<std::string>);
  if (!path) return fail(path.error());
  const auto model_path = core::path_from_utf8(*path);
  auto model = model_file_info(model_path);
  if (!model) return fail(model.error());
  // The rule is applied to the size from the record, which for a valid split model is the total of
  // its shards, so the record has to be read first.
  if (!is_listable_main_gguf(model_path, model->size_bytes)) return fail(kNotAFastModel);
  if (auto selected = select_model(state, *model, "Model state lock failed"); !selected) {
    return fail(selected.error());
  }
  (void)core::save_selected_model_path(model_path);  // the selection stands without the file
  return model_file_json(*model);
}

core::CommandAnswer select_nemotron_nvme(core::RuntimeState& state, const nlohmann::json&) {
  const auto path = benchmarked_nemotron_path();
  auto model = model_file_info(path);
  if (!model) return fail(model.error());
  // Outside a build with test hooks the path is fixed, so the size range is what tells a different
  // file under the same name apart.
  if (!is_benchmarked_nemotron(path, model->size_bytes)) return fail(kNotTheBenchmarkedNemotron);
  if (auto selected = select_model(state, *model, "Model lock failed"); !selected) {
    return fail(selected.error());
  }
  return model_file_json(*model);
}

core::CommandAnswer choose_draft_model(core::FileDialog& dialog) {
  const auto chosen = dialog.pick_file("Choose speculative draft GGUF",
                                       {core::FileFilter{"GGUF draft model", {"gguf"}}}, {});
  // Cancelling is a successful answer of null, which the window can tell from an error.
  if (!chosen) return nlohmann::ordered_json(nullptr);
  auto model = model_file_info(*chosen);
  // A draft meets no name or size rule here, and a failed model validation does not end up in this
  // error: model_file_info then falls back to the file's own length.
  if (!model) return fail(model.error());
  return model_file_json(*model);
}

}  // namespace vellumo::engine

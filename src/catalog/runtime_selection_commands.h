#pragma once
// The window commands that change the local runtime's route: choose_model and
// select_brambledex_runtime.
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/commands/file_dialog.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::catalog {

// Argument "allowCompatibilitySwitch" (bool). Runs check_model_choice_allowed() before the
// dialog opens, then shows "Change main GGUF model" (one filter "GGUF model", "gguf") in the
// folder of the selected model, else in default_models_folder() when that is a folder, else in
// the dialog's default. Cancel answers null. An MTP sidecar, a file whose name starts with
// "mmproj" (any ASCII case), a file that fails validate_gguf_model() or a name that is not
// valid UTF-8 ("Invalid model filename") is refused; otherwise apply_model_choice() makes it
// the selected model and its {"path","name","sizeBytes"} is the answer. Main thread; waits for
// the dialog, then blocking file reads and writes.
core::CommandAnswer choose_model(core::RuntimeState& state, core::FileDialog& dialog,
                                 const nlohmann::json& args);

// Argument "enabled" (bool): select_runtime(), its text as a JSON string. Main thread; one
// blocking file write.
core::CommandAnswer select_brambledex_runtime(core::RuntimeState& state,
                                              const nlohmann::json& args);

}  // namespace vellumo::catalog

#pragma once
// The two changes of the local runtime's route: the main GGUF the user chose, and the switch
// between llama.cpp and BrambleDex. Both rewrite the backend configuration and its saved form
// backend-route.json, and only while nothing could still use the current runtime.
//
// Exclusion: each change takes the model-operation flag (load_busy, shared with the model
// loads) for its whole run and clears it on every way out. The backend configuration's write
// lock is held from the check of its mode to the commit; inside it the model choice takes the
// write locks of the selected model, the last launch request, the loaded model and the runtime
// plan in that order, and the engine port is read-locked briefly. The owned engine slots are
// checked before, one at a time, never with the configuration lock. Memory changes all or
// nothing; the two files can part only when a restore fails (see apply_model_choice).
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/records/model_file_info.h"
#include "core/settings/backend_config.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::catalog {

// The default route of a runtime: "brambledex" (the exact id) gives mode "brambledex",
// "http://127.0.0.1:51436/v1", model "brambledex-lab"; any other id mode "tandrel2",
// "http://127.0.0.1:11436/v1", model "local-model". No API key; the llama-server path is copied
// from `current`. Pure.
core::BackendConfig backend_route_for_runtime(std::string_view runtime_id,
                                              const core::BackendConfig& current);

// "<first>; cannot restore backend route: <second>".
std::string join_restore_error(const std::string& first, const std::string& second);

// The gate before the model file dialog: require_runtime_idle(), "Wait for the model load to
// finish." while a model operation runs, require_local_runtime() of the configured mode, then
// require_no_engine_running(). Answers the configured mode. Error besides the gates' texts:
// "Config lock failed". Any thread.
Result<core::ConfiguredMode> check_model_choice_allowed(core::RuntimeState& state);

// Makes `model` the selected model, after the gates again and with the flag taken ("Another
// model operation is in progress" when a load took it first). The mode must still be
// `expected_mode` ("Runtime changed while choosing the model. Please choose again."). The new
// route: on "brambledex" the BrambleDex defaults, or with `allow_compatibility_switch` the
// "tandrel2" route; on a llama.cpp mode baseUrl of the live engine port and model `model.name`.
// Writes backend-route.json, then selected-model.txt; when the second write fails the old route
// is written back and the write's text answered (joined with the restore's text when that
// fails too). On success the route and the selected model change, the last launch request, the
// loaded model and the runtime plan are emptied and runtime_change_counter grows by one.
// Other errors: the gates', the lock texts ("Config lock failed", "Model state lock failed",
// "Last model lock failed", "Loaded model lock failed", "Runtime plan lock failed", "Port lock
// failed") and the file writers' texts. Blocking file writes; any thread.
Result<engine::ModelFileInfo> apply_model_choice(core::RuntimeState& state,
                                                 const core::ConfiguredMode& expected_mode,
                                                 bool allow_compatibility_switch,
                                                 const engine::ModelFileInfo& model);

// Switches the route to BrambleDex (`enabled`) or back to llama.cpp ("tandrel2", "local-model",
// the live engine port), with the same gates and flag as apply_model_choice(); writes
// backend-route.json before memory changes; runtime_change_counter grows by one. The selected
// model and the model records stay. Answers "BrambleDex selected. Click Load model to start." or
// "llama.cpp selected. Click Load model to start.". Errors: the gates', "Another model
// operation is in progress", "Config lock failed", "Port lock failed", save_backend_route's.
// Blocking file write; any thread.
Result<std::string> select_runtime(core::RuntimeState& state, bool enabled);

}  // namespace vellumo::catalog

#pragma once
// The window commands that pick a model file from the quick picker, the benchmarked Nemotron
// model or a draft dialog.
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/commands/file_dialog.h"
#include "core/runtime_state.h"

namespace vellumo::engine {

// discover_fast_models {}: the array of {"path","name","sizeBytes"} records that
// scan_fast_models finds below fast_model_roots, 0 to 16 of them. Never fails. Blocking file
// reads: the command table runs it on the blocking pool.
core::CommandAnswer discover_fast_models(core::RuntimeState& state, const nlohmann::json& args);

// select_fast_model {modelPath: string}: makes the model file's record the selected model and
// answers it. No gate runs, and the backend route is left alone. The path is saved to
// selected-model.txt after the lock is released; a failure to save it is not reported.
// Errors: "Cannot read model file: <why>"; "The selected GGUF is not a supported fast-model
// candidate." (name or split total outside the quick picker's rule); "Model state lock
// failed"; the argument refusal. Blocking file reads and a write; any thread.
core::CommandAnswer select_fast_model(core::RuntimeState& state, const nlohmann::json& args);

// select_nemotron_nvme {}: makes the benchmarked Nemotron Bolt 74B model at
// benchmarked_nemotron_path() the selected model and answers its record; nothing is written to
// a file. Errors: "Cannot read model file: <why>"; "Expected the previously benchmarked
// Nemotron Bolt 74B GGUF on internal NVMe" (is_benchmarked_nemotron fails); "Model lock
// failed". Blocking file reads; any thread.
core::CommandAnswer select_nemotron_nvme(core::RuntimeState& state, const nlohmann::json& args);

// choose_draft_model {}: asks `dialog` for a speculative draft GGUF and answers its record, null
// when the user cancels. Stores nothing. Error: "Cannot read model file: <why>". Blocks on the
// dialog.
core::CommandAnswer choose_draft_model(core::FileDialog& dialog);

}  // namespace vellumo::engine

#pragma once
// The steps after the engine reported its context: the context check, publishing the loaded
// engine, the saved launch record and the "Model ready" report.
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/records/gpu_profile.h"
#include "core/records/launch_request.h"
#include "engine/model_files/model_file_info.h"
#include "engine/process/engine_launch.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

struct ReadyEngine {
  LaunchedEngine engine;
  std::uint32_t reported_context = 0;  // n_ctx of /props
  std::uint32_t context = 0;           // requested per slot
  std::uint32_t total_context = 0;
  std::uint32_t plan_slots = 1;  // the plan's parallelSlots
  ModelFileInfo model;
  LoadedModelRequest launch;
  std::optional<gpu::GpuProfile> launch_profile;
  std::string request_id;
};

// check_context_cap against the engine log's last 120 lines (its failure stops the engine and
// answers "<text> Engine log: <path>"; a note is logged as "context_capped"); then stores the
// effective context, the loaded model and the active GPU profile ("Context state lock
// failed", "Loaded model lock failed", "Virtual GPU active lock failed"), sets the model-ready
// flag, advances the runtime generation, seeds the idle system-prefix prefill of a Tandrel²
// Nemotron CPU + RAM launch and writes the smart-prefix status, logs "model_ready", touches
// the idle clock, stores the last-launch record, writes last-model.json and the model
// selection. Answers the context text: "Context <n>", or "Effective context <n> (requested
// <m>; GGUF training cap)" for a capped one. Blocks briefly on small file writes; any thread.
Result<std::string> finish_ready_engine(core::RuntimeState& state, const ReadyEngine& ready);

// Reports "Model ready" 100 and answers "Model loaded. <context text>. OpenAI API:
// http://127.0.0.1:11435/v1". Any thread.
std::string report_model_ready(core::RuntimeState& state, const std::string& context_text);

}  // namespace vellumo::engine

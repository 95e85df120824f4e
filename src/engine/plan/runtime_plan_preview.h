#pragma once
// The "Turbo Fit" preview: the launch plan the application would use for a model, computed by
// the same plan steps as a load, without stopping, unloading or starting anything.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "catalog/gguf_geometry.h"
#include "core/commands/command_body.h"
#include "core/commands/command_context.h"
#include "core/hardware_info.h"
#include "core/records/runtime_plan.h"
#include "engine/plan/speculative_decoding.h"

namespace vellumo::engine {

// The arguments of preview_runtime_plan.
struct PreviewRequest {
  std::string model_path;            // "modelPath"
  std::uint32_t context = 0;         // "context": tokens per slot
  std::uint32_t parallel_slots = 0;  // "parallelSlots"
  bool flash_attention = false;      // "flashAttention"
  SpeculativeRequest speculative;    // "speculativeDecoding", "speculativeMode", "draftModelPath",
                                     // "draftTokens"
  std::string performance_mode;      // "performanceMode"
};

// Decodes the command's arguments; each key is required. Error: the shell's argument text.
Result<PreviewRequest> read_preview_request(const nlohmann::json& args);

// What the preview reads from files and the machine before it plans.
struct PreviewFacts {
  std::uint64_t model_bytes = 0;
  core::HardwareInfo hardware;
  std::optional<DraftSpec> draft;
  Result<catalog::GgufGeometry> geometry = fail("not read");
  // The matching local projector, or the error of its lookup (which ends the preview only
  // when no external vision provider is enabled).
  Result<std::optional<std::filesystem::path>> vision_projector = std::nullopt;
};

// The settings the preview reads under their read locks, each for one read.
struct PreviewSettings {
  std::string gpu_mode;          // "cpu-ram" for "auto" without verified cooling
  bool cool_split = false;       // coolSplitActive of the thermal state
  bool external_vision = false;  // the external vision-language provider is enabled
};

// Reads the settings from the state: a poisoned virtual-GPU lock gives mode "single", a
// poisoned thermal or vision lock counts as not set.
PreviewSettings read_preview_settings(core::RuntimeState& state);

// The blocking reads in order: the MTP refusal, the model-file check and size, the hardware
// snapshot `hardware`, the draft checks, then the geometry and the vision projector. Errors:
// the MTP warning, and the texts of the model-file and draft checks. Blocking.
Result<PreviewFacts> gather_preview_facts(const PreviewRequest& request,
                                          core::HardwareInfo hardware);

// The plan steps of the preview on what was gathered; its last rationale sentence says the
// prompt-cache budget is recomputed at load time. Errors: the parallel-slot texts, then the
// projector lookup's. Pure.
Result<RuntimePlan> preview_plan(const PreviewRequest& request, const PreviewFacts& facts,
                                 const PreviewSettings& settings);

// The window command: decodes the arguments, gathers and plans on the blocking pool, and
// answers the plan as JSON or the error text ("Turbo Fit preview failed: <why>" when the
// blocking task itself fails). Changes nothing.
boost::asio::awaitable<core::CommandAnswer> preview_runtime_plan(core::CommandContext& context,
                                                                 nlohmann::json args);

}  // namespace vellumo::engine

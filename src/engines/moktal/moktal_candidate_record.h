#pragma once
// What a ready candidate engine leaves behind: the loaded model in memory and in the settings
// files, and the route's model from before the candidate, which the unload puts back.
#include <cstdint>
#include <filesystem>

#include "core/records/launch_request.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// The candidate's launch request: `model_file` at `max_context` tokens on one slot, without a
// projector, flash attention or speculative decoding (mode "none"), the other texts empty. Pure.
engine::LoadedModelRequest candidate_request(const std::filesystem::path& model_file,
                                             std::uint32_t max_context);

// Records the candidate engine of `request` (for `model_file`) on `port` as the loaded model, in
// this order: last-model.json, selected-model.txt (its failure ignored), the route's model before
// the candidate into RuntimeState::moktal_candidate (only when that is empty and the model is not
// the candidate's), the route in memory (the candidate id, the engine port's base URL; mode and
// key kept) saved to backend-route.json under the configuration's write lock (a failed save
// printed as "Cannot persist candidate backend route: <e>" on standard error), the engine port,
// the selected model (its size 0 when unreadable), the loaded and the last model request, the
// context window, and the model-loaded flag. A poisoned lock skips its item. Blocking (files).
void record_loaded_candidate(core::RuntimeState& state, const std::filesystem::path& model_file,
                             const engine::LoadedModelRequest& request, std::uint16_t port);

}  // namespace vellumo::engines

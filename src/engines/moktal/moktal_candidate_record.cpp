/*
 * Turns a ready engine into the application's loaded model, both in the settings files and in
 * RuntimeState. One launch request supplies the last-model file, the loaded and last model and the
 * context window, so these agree. The candidate start runs the recording while it holds the engine
 * slot's lock, so an unload that stops the engine afterwards also finds these records to clear.
 */
#include "engines/moktal/moktal_candidate_record.h"

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "catalog/moktal/pinned_moktal.h"
#include "core/runtime_state.h"
#include "core/settings/backend_route_file.h"
#include "core/settings/model_selection_files.h"
#include "core/settings/path_text.h"
#include "engine/load/last_model_file.h"

namespace vellumo::engines {

namespace {

namespace fs = std::filesystem;

// Lock order: RuntimeState::moktal_candidate, then the configuration's read lock.
void remember_model_before_candidate(core::RuntimeState& state) {
  (void)state.moktal_candidate.with([&state](std::optional<std::string>& before) {
    // A name already kept wins: loading at 57344 and then at 131072 with no unload between still
    // leaves the name from before the first load.
    if (before) return;
    const auto model =
        state.backend_config.read([](const core::BackendConfig& config) { return config.model; });
    // Keeping the candidate's own id would make a later unload route back to the engine it just
    // stopped.
    if (model && *model != catalog::kMoktalCandidateModelId) before = *model;
  });
}

void route_to_candidate(core::RuntimeState& state, std::uint16_t port) {
  (void)state.backend_config.write([port](core::BackendConfig& config) {
    config.model = catalog::kMoktalCandidateModelId;
    config.base_url = core::engine_base_url(port);
    if (auto saved = core::save_backend_route(config); !saved) {
      fmt::print(stderr, "Cannot persist candidate backend route: {}\n", saved.error());
    }
  });
}

std::uint64_t size_or_zero(const fs::path& file) {
  // On failure file_size returns the largest uintmax_t value, so the error is tested before the
  // size is used.
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

engine::LoadedModelRequest candidate_request(const fs::path& model_file,
                                             std::uint32_t max_context) {
  return engine::LoadedModelRequest{.model_path = core::path_to_utf8_lossy(model_file),
                                    .context = max_context,
                                    .parallel_slots = 1,
                                    .vision_projector_path = std::nullopt,
                                    .flash_attention = false,
                                    .speculative_decoding = false,
                                    .speculative_mode = "none",
                                    .draft_model_path = {},
                                    .draft_tokens = 0,
                                    .performance_mode = {},
                                    .gpu_profile = {}};
}

void record_loaded_candidate(core::RuntimeState& state, const fs::path& model_file,
                             const engine::LoadedModelRequest& request, std::uint16_t port) {
  engine::save_last_model_request(request);
  (void)core::save_selected_model_path(model_file);
  // Has to precede route_to_candidate, which overwrites config.model; in the other order the
  // candidate id would be read and nothing kept.
  remember_model_before_candidate(state);
  route_to_candidate(state, port);
  (void)state.engine_port.write(port);
  (void)state.selected_model.set(
      engine::ModelFileInfo{.path = request.model_path,
                            .name = std::string(catalog::kMoktalCandidateModelId),
                            .size_bytes = size_or_zero(model_file)});
  (void)state.loaded_model.set(request);
  (void)state.last_model.set(request);
  (void)state.context_window.set(request.context);
  // Relaxed order publishes nothing but the flag itself; readers of the values above rely on those
  // values' own locks.
  state.model_loaded.store(1, std::memory_order_relaxed);
}

}  // namespace vellumo::engines

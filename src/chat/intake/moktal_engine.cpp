/*
 * Judges by the extension of the recorded model path alone, compared inside the read callback so
 * that only a bool leaves it.
 */
#include "chat/intake/moktal_engine.h"

#include <filesystem>

#include "core/ascii_case.h"
#include "core/runtime_state.h"

namespace vellumo::gateway {

bool moktal_engine_selected(const core::RuntimeState& state) {
  const auto selected =
      state.last_model.read([](const std::optional<engine::LoadedModelRequest>& request) {
        return request && core::equals_ignoring_ascii_case(
                              std::filesystem::path(request->model_path).extension().string(),
                              ".moktal");
      });
  // A read that yields no value counts as not selected.
  return selected.value_or(false);
}

}  // namespace vellumo::gateway

#include "chat/intake/last_launch_facts.h"

#include <optional>

#include "agents/harness_scope.h"
#include "core/runtime_state.h"
#include "chat/intake/model_file_name.h"
#include "chat/intake/moktal_engine.h"

namespace vellumo::gateway {

namespace {

using LaunchTest = bool (*)(const engine::LoadedModelRequest& launch);

bool recorded_launch_passes(const core::RuntimeState& state, LaunchTest test) {
  return state.last_model
      .read([test](const std::optional<engine::LoadedModelRequest>& launch) {
        return launch && test(*launch);
      })
      .value_or(false);
}

}  // namespace

bool read_guard_has_value(const core::RuntimeState& state) {
  return recorded_launch_passes(state, [](const engine::LoadedModelRequest&) { return true; });
}

bool last_launch_has_vision_projector(const core::RuntimeState& state) {
  return recorded_launch_passes(state, [](const engine::LoadedModelRequest& launch) {
    return launch.vision_projector_path && !launch.vision_projector_path->empty();
  });
}

bool last_model_is_pinned_qwen4(const core::RuntimeState& state) {
  return recorded_launch_passes(state, [](const engine::LoadedModelRequest& launch) {
    return model_file_name(launch.model_path) == agents::kFixedLocalModelFileName;
  });
}

bool engine_is_vision_capable(const core::RuntimeState& state) {
  return moktal_engine_selected(state) || last_launch_has_vision_projector(state);
}

}  // namespace vellumo::gateway

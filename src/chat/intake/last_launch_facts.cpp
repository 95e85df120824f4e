/*
 * Answers questions about the recorded launch request, mostly by passing a small test to
 * recorded_launch_passes. The record is what was last asked for, so a positive answer does not
 * show that a model is loaded now.
 */
#include "chat/intake/last_launch_facts.h"

#include <filesystem>
#include <optional>

#include "agents/harness_scope.h"
#include "core/runtime_state.h"
#include "core/ascii_case.h"

namespace vellumo::chat {

namespace {

using LaunchTest = bool (*)(const engine::LoadedModelRequest& launch);

// The test runs inside the read, so it should be brief and must not keep a reference to the
// launch. It is a plain function pointer, so the lambdas given to it cannot capture.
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
    // A projector path that is present but empty counts as none.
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

std::string_view model_file_name(std::string_view path) {
  // The last separator of either kind decides: "D:\models/a.gguf" gives "a.gguf", and a path
  // ending in a separator gives an empty name. The result is a view into `path` and must not
  // outlive it.
  const auto separator = path.find_last_of("/\\");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool moktal_engine_selected(const core::RuntimeState& state) {
  const auto selected =
      state.last_model.read([](const std::optional<engine::LoadedModelRequest>& request) {
        // The extension includes its dot, so "x.MOKTAL" passes, while a file named just ".moktal"
        // has no extension and fails.
        return request && core::equals_ignoring_ascii_case(
                              std::filesystem::path(request->model_path).extension().string(),
                              ".moktal");
      });
  return selected.value_or(false);
}

}  // namespace vellumo::chat

#pragma once
// What the chat stages read of the last launch request (RuntimeState::last_model): each
// answer takes that read lock once, only to look, and reads a poisoned lock as "no"; and the
// file name of a model path recorded by a load.
#include <string_view>

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::chat {

// A launch request is recorded, so an unloaded model can be loaded again.
bool read_guard_has_value(const core::RuntimeState& state);

// The recorded launch request names a vision projector beside its model.
bool last_launch_has_vision_projector(const core::RuntimeState& state);

// The file name of the recorded launch request's model (split at "/" and "\") is exactly the
// pinned local Qwen4 file "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf".
bool last_model_is_pinned_qwen4(const core::RuntimeState& state);

// The running engine can read images: the Moktal candidate engine is selected, or the recorded
// launch request names a vision projector.
bool engine_is_vision_capable(const core::RuntimeState& state);

// The last part of `path`, split at "/" and "\" alike (paths written on either system); the
// whole text when it has neither. Pure.
std::string_view model_file_name(std::string_view path);

// True when the last launch request of `state` is recorded and its model file's extension is
// "moktal" (ASCII case-insensitive); false when none is recorded or its lock is poisoned.
// Takes that read lock only to look.
bool moktal_engine_selected(const core::RuntimeState& state);

}  // namespace vellumo::chat

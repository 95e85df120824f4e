#pragma once
// Whether the main engine slot runs the Moktal candidate engine.
namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::gateway {

// True when the last launch request of `state` is recorded and its model file's extension is
// "moktal" (ASCII case-insensitive); false when none is recorded or its lock is poisoned.
// Takes that read lock only to look.
bool moktal_engine_selected(const core::RuntimeState& state);

}  // namespace vellumo::gateway

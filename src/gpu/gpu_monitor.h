#pragma once
// The thermal monitor, as the setup hook starts it.
#include <memory>

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::gpu {

// Starts the detached thread "vellumo-vgpu-monitor" that keeps the thermal state of `state`
// current; returns at once. A thread that cannot be created means no thermal monitoring in
// this run, without a message. Not monitored yet: starts nothing.
void spawn_gpu_monitor(std::shared_ptr<core::RuntimeState> state);

}  // namespace vellumo::gpu

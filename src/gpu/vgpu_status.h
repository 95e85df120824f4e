#pragma once
// The virtual-GPU view of the runtime panel.
#include "base/timing.h"
#include "core/runtime_state.h"
#include "gpu/vgpu_status_json.h"

namespace vellumo::gpu {

// The status computed afresh: copies of the settings, the active profile, the thermal state
// and the loaded model (poisoned locks give the defaults, none and the start state), the
// benchmark summaries of the loaded model and context, the mode "auto" would choose now,
// whether the running engine's profile differs from the mode asked for, and the in-flight
// count. Takes one lock at a time and none during a query. In mode "auto" runs the memory and
// sensor queries (each within timing.gpu_query_deadline; a failure counts as no GPUs), so it
// blocks: call it on the blocking pool. Never fails; any thread.
VirtualGpuStatus vgpu_status(core::RuntimeState& state, const Timing& timing = {});

}  // namespace vellumo::gpu

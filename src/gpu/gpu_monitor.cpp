#include "gpu/gpu_monitor.h"

namespace vellumo::gpu {

void spawn_gpu_monitor(std::shared_ptr<core::RuntimeState>) {}

}  // namespace vellumo::gpu

#pragma once
// The card the boot power limit caps: the NVIDIA GPU UUID of the workstation's Tesla P100, an
// installation setting read from p100-boot-power.json in the local data folder at every call.
#include <string>

namespace vellumo::gpu {

// The "pinnedGpuUuid" text of p100-boot-power.json, e.g.
// {"pinnedGpuUuid": "GPU-1a2b3c4d-0000-4f4f-abcd-0123456789ab"}, read strictly (a repeated key
// refused, other keys ignored). Empty when the file is missing or damaged, the field is absent
// or not a text, or there is no local data folder: there is no built-in card. The value is not
// checked here; the boot power task refuses one that is not a GPU UUID. Reads a file; blocking.
std::string load_pinned_gpu_uuid();

}  // namespace vellumo::gpu

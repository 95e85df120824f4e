#pragma once
// Groups of llama-server options that the engine's argument list appends as units.
#include <cstdint>
#include <string_view>

#include "platform/process/process.h"

namespace vellumo::engine {

// "--n-gpu-layers auto --fit on", then, unless `no_manual_fit_target`, "--fit-target
// <fit_target> --fit-ctx <fit_context>".
void push_gpu_layer_args(platform::ProcessSpec& command, std::string_view fit_target,
                         std::uint32_t fit_context, bool no_manual_fit_target);

// "--load-mode" followed by "none --no-warmup" for an eager load without warm-up (which wins),
// "none" without memory mapping, else "mmap".
void push_load_mode_args(platform::ProcessSpec& command, bool eager_without_warmup,
                         bool no_memory_mapping);

}  // namespace vellumo::engine

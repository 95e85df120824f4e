#pragma once
// The first launch plan of an engine: batch sizes, threads, KV-cache type, VRAM margin and
// prompt cache from the model size, the context and the machine's memory.
#include <cstdint>
#include <string_view>

#include "core/hardware_info.h"
#include "core/records/runtime_plan.h"

namespace vellumo::engine {

// The plan for a model of `model_bytes` at `context` tokens per slot with one slot. The GPU
// is used when the backend names CUDA and enough VRAM is free (1536 MiB on cards of 4 GiB or
// less, else 768 MiB); cards of 8 GiB or less take the low-VRAM profile. The performance mode
// "speed" or "size" picks its batch sizes and margin cap (compared exactly), any other value
// the balanced row. The rationale explains the choice in the window's words. Pure; never
// fails: measurements of 0 take the "unknown" branches.
RuntimePlan plan_memory_fit(std::uint64_t model_bytes, std::uint32_t context, bool flash_attention,
                            std::string_view performance_mode, const core::HardwareInfo& hardware);

}  // namespace vellumo::engine

#pragma once
// Parallel engine slots: the total context they need and what they change in the plan.
#include <cstdint>

#include "base/error.h"
#include "core/hardware_info.h"
#include "core/records/runtime_plan.h"

namespace vellumo::engine {

// The context the engine is started with: `context` × `parallel`. Errors: "Parallel slots <n>
// unsupported; choose 1, 2 or 3." outside 1..=3, "Parallel context multiplication overflowed"
// past 32 bits, "Parallel <n> × <context> context exceeds the 262144-token safety cap." above
// 262144 tokens. Pure.
Result<std::uint32_t> parallel_context_total(std::uint32_t context, std::uint32_t parallel);

// Sets the plan's slot count. More than one slot needs 48 GiB of RAM ("Parallel >1 requires at
// least 48 GiB system RAM for this low-VRAM GGUF profile.", plan unchanged) and keeps a q4_0 KV
// cache in system RAM. The errors of parallel_context_total() come back unchanged. Pure.
Result<void> apply_parallel_slot_policy(RuntimePlan& plan, std::uint32_t parallel,
                                        std::uint32_t context, const core::HardwareInfo& hardware);

}  // namespace vellumo::engine

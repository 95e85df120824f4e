/*
 * Checks a requested slot count and adapts the plan to it. The context is counted per slot, so the
 * total is the product of the two, and apply_parallel_slot_policy has it checked before touching
 * the plan.
 */
#include "engine/plan/parallel_slots.h"

#include <fmt/format.h>

#include "engine/plan/plan_units.h"

namespace vellumo::engine {

namespace {
// The failure message spells this number out, so the two have to change together.
constexpr std::uint64_t kSafetyCapTokens = 262144;
}  // namespace

Result<std::uint32_t> parallel_context_total(std::uint32_t context, std::uint32_t parallel) {
  if (parallel < 1 || parallel > 3) {
    return fail(fmt::format("Parallel slots {} unsupported; choose 1, 2 or 3.", parallel));
  }
  // Widened before multiplying so that the product cannot wrap. 131072 tokens in 2 slots equal the
  // cap and pass; in 3 slots they make 393216 and fail.
  const std::uint64_t total = static_cast<std::uint64_t>(context) * parallel;
  if (total > UINT32_MAX) {
    return fail("Parallel context multiplication overflowed");
  }
  if (total > kSafetyCapTokens) {
    return fail(fmt::format("Parallel {} \u00d7 {} context exceeds the 262144-token safety cap.",
                            parallel, context));
  }
  return static_cast<std::uint32_t>(total);
}

Result<void> apply_parallel_slot_policy(RuntimePlan& plan, std::uint32_t parallel,
                                        std::uint32_t context, const core::HardwareInfo& hardware) {
  const auto total = parallel_context_total(context, parallel);
  if (!total) {
    return fail(total.error());
  }
  if (parallel > 1) {
    // This check also comes before the writes, so a failure leaves the plan unchanged. A single
    // slot needs no such RAM and keeps its KV settings.
    if (hardware.ram_total_bytes < 48 * kGiB) {
      return fail(
          "Parallel >1 requires at least 48 GiB system RAM for this low-VRAM GGUF profile.");
    }
    plan.kv_cache = "q4_0";
    plan.kv_offload = false;
    plan.ram_strategy = "Concurrent slots with quantized KV on host RAM";
    plan.rationale += fmt::format(
        " Explicit Parallel {}: --ctx-size {} reserves {} tokens per request; q4_0 KV stays in "
        "system RAM to avoid P100 VRAM OOM. Throughput may decrease under contention.",
        parallel, *total, context);
  }
  plan.parallel_slots = parallel;
  return {};
}

}  // namespace vellumo::engine

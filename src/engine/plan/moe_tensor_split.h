#pragma once
// Moving the expert weights of a mixture-of-experts model's first layers to system RAM when
// the whole model cannot stay on the GPU.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "catalog/gguf_geometry.h"
#include "core/hardware_info.h"
#include "core/records/runtime_plan.h"

namespace vellumo::engine {

struct MoeSplitPlan {
  std::uint64_t layer_count = 0;
  std::uint64_t vram_estimate_bytes = 0;   // trunk + experts left on the GPU + KV
  std::uint64_t headroom_bytes = 0;        // free VRAM minus the estimate, at least 0
  std::uint32_t expert_layers_in_ram = 0;  // equal to the plan's nCpuMoe

  bool operator==(const MoeSplitPlan&) const = default;
};

// For GPU mode "single" or "hybrid" and a plan that uses the GPU: the fewest leading layers
// whose experts must leave VRAM (1 GiB kept free; at most 2560 MiB of experts when
// `cool_split` is set) so the trunk, the remaining experts and the KV cache of `context`
// tokens fit. Sets nCpuMoe (also to 0), and with a split the labels, fitTargetMib 0 and a
// rationale sentence. None, plan unchanged, for other modes, a failed geometry read (the
// caller reads the model file; the error is dropped), a dense model, no free VRAM, or a trunk
// that does not fit by itself. Pure.
std::optional<MoeSplitPlan> plan_moe_tensor_split(RuntimePlan& plan,
                                                  const Result<catalog::GgufGeometry>& geometry,
                                                  std::uint32_t context,
                                                  const core::HardwareInfo& hardware,
                                                  std::string_view gpu_mode, bool cool_split);

// The inference-log message of a split with layers in RAM.
std::string moe_split_log_message(const MoeSplitPlan& split);

}  // namespace vellumo::engine

#pragma once
// The MTP sidecar of a pinned model on the secondary GPU: a cool GTX 1650 beside the P100,
// reserved with the GPU lease and confirmed on fresh telemetry.
#include <boost/asio/awaitable.hpp>

#include "engine/plan/launch_plan_assembly.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// For a pinned model with its MTP file, draft speculation on a GPU plan, one slot, at most
// 65536 tokens and its draft-token count (1..4 for Talvo-v2, 3 for the base Qwen4): picks the
// cool secondary GPU, takes the GPU lease and keeps both in `out` (draft_device, gpu_lease)
// when the pick still holds on a second telemetry reading. A failed lease is logged as the
// "secondary_gpu_lease" warning "GPU lease unavailable: <text>"; a pick without a lease as
// "Secondary GPU reserved or admission changed; using existing CPU MTP fallback.". Otherwise
// changes nothing. Runs on the async run time; the telemetry queries on the blocking pool.
boost::asio::awaitable<void> place_mtp_sidecar(core::RuntimeState& state,
                                               const PlanAssemblyInputs& in, AssembledPlan& out);

}  // namespace vellumo::engine

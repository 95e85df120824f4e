/*
 * Decides whether a launch plan's draft model can run on a second GPU, and records the device in
 * the plan. Checks on the plan itself come first, then a telemetry reading to pick a device, then
 * the lease, then a second reading that must confirm the pick. The plan is written only after that
 * confirmation, so the other paths leave it as it came in.
 */
#include "engine/gpu_placement/mtp_sidecar_placement.h"

#include <string_view>

#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/gpu_placement/accessory_gpu.h"
#include "engine/gpu_placement/gpu_lease.h"
#include "engine/model_files/pinned_model_files.h"
#include "gpu/gpu_telemetry_query.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

std::string file_name(const std::filesystem::path& path) {
  return core::path_to_utf8_lossy(path.filename());
}

// Looks only at the plan and its inputs, so a launch that does not qualify costs no telemetry
// query.
bool sidecar_attempted(const PlanAssemblyInputs& in, const AssembledPlan& out) {
  const auto model = file_name(in.model_path);
  const bool talvo = model == kTalvoV2File;
  const auto tokens = in.speculative.draft_tokens;
  // With 4 draft tokens the first model passes and the other fails, since it accepts exactly 3.
  const bool tokens_fit = talvo ? tokens >= 1 && tokens <= 4 : tokens == 3;
  return (talvo || model == kQwen4BaseFile) && !out.cpu_ram && out.plan.gpu_offload != "CPU only" &&
         out.plan.speculative_mode == "draft-mtp" && in.parallel_slots == 1 &&
         in.context <= 65536 &&
         file_name(core::path_from_utf8(in.speculative.draft_model_path)) == kQwen4MtpSidecarFile &&
         tokens_fit;
}

void log_lease(core::RuntimeState& state, const PlanAssemblyInputs& in, core::LogLevel level,
               std::string message) {
  core::push_inference_event(
      state,
      core::InferenceLogEntry(in.request_id, level, "secondary_gpu_lease", std::move(message)));
}

// A failed query becomes an empty list, so callers see no GPU rows instead of an error.
boost::asio::awaitable<std::vector<gpu::GpuTelemetry>> telemetry_now(core::RuntimeState& state) {
  auto rows = co_await gpu::query_gpu_telemetry(state.blocking);
  co_return rows ? std::move(*rows) : std::vector<gpu::GpuTelemetry>{};
}

}  // namespace

boost::asio::awaitable<void> place_mtp_sidecar(core::RuntimeState& state,
                                               const PlanAssemblyInputs& in, AssembledPlan& out) {
  if (!sidecar_attempted(in, out)) {
    co_return;
  }
  const auto pick = pick_accessory_gpu_pair_cool(in.launch_profile, co_await telemetry_now(state));
  if (!pick) {
    co_return;
  }
  auto attempt = acquire_gpu_lease();
  if (attempt.state == GpuLeaseState::error) {
    log_lease(state, in, core::LogLevel::warning, "GPU lease unavailable: " + attempt.error);
  } else if (attempt.state == GpuLeaseState::acquired) {
    // The first reading was taken before the lease was held and may be out of date by now.
    const auto fresh = co_await telemetry_now(state);
    if (auto confirmed = confirm_accessory_gpu_pair(in.launch_profile, fresh, pick->second)) {
      // Device and lease are stored together, so a plan given a device here also holds its
      // reservation.
      out.draft_device = std::move(confirmed);
      out.gpu_lease = std::move(attempt.lease);
      co_return;
    }
  }
  // A lease error gets here too, so it writes this entry after its own warning.
  log_lease(state, in, core::LogLevel::info,
            "Secondary GPU reserved or admission changed; using existing CPU MTP fallback.");
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop

/*
 * Decides whether a load may use larger prefill batches by comparing it with one measured run,
 * cheapest tests first. admit_measured_prefill_profile tests the plan in memory, then the GPU row
 * and RAM, then hashes the engine files, and finally checks that the load is still the current
 * one. The plan is changed only after every test has passed. Failing the first group is silent,
 * while each later refusal is logged with its reason.
 */
#include "engine/plan/measured_prefill_admission.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <string_view>

#include "base/blocking_call.h"
#include "base/hashing.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/plan/measured_checkpoint_settings.h"
#include "engine/plan/model_presets.h"
#include "engine/process/available_physical_ram.h"
#include "gpu/gpu_telemetry_query.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::size_t kReadBlock = 64 * 1024;
// Doubles as the bound on valid requests: codes 0 and 1 are below it, and anything from 2 up means
// no profile.
constexpr std::uint8_t kNoProfile = 2;

// Compares a with the room left above b, so the test itself cannot overflow. The largest value
// plus 5 stays the largest value, where a plain sum would wrap round to 4.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Stops at zero: 3 minus 5 gives 0, not a huge unsigned number.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The GPU row's checks, in their order.
std::optional<std::string> check_gpu_row(const gpu::GpuTelemetry& row, std::uint64_t free_mib) {
  if (row.name != "Tesla P100-PCIE-16GB") {
    return "primary GPU is not the measured Tesla P100";
  }
  // A missing total is refused too, and both ends of the range are accepted.
  if (!row.memory_total_mib || *row.memory_total_mib < 15800 || *row.memory_total_mib > 16384) {
    return "GPU total VRAM differs from measured 16 GiB";
  }
  // free_mib is the caller's choice between two readings, not simply this row's. The bound is 15 *
  // 1024, and exactly 15360 passes.
  if (free_mib < 15360) {
    return "GPU free VRAM below 15 GiB before load";
  }
  if (row.power_limit_w != 125U) {
    return "GPU power limit is not the measured 125 W";
  }
  // A reading of 64 still passes; a missing one is refused and never taken as cool.
  if (!row.temp_c || *row.temp_c > 64) {
    return "GPU temperature missing or >= 65 C before load";
  }
  if (row.thermal_throttled) {
    return "GPU is thermally throttled";
  }
  return std::nullopt;
}

// The run's own settings, in their order.
std::optional<std::string> check_run(const MeasuredCheckpointInputs& in) {
  if (in.context != 65536) {
    return "context is not 65,536";
  }
  if (in.threads != 8) {
    return "threads is not 8";
  }
  if (in.parallel_slots != 1) {
    return "single-slot runtime required";
  }
  if (in.vram_reserve_mib != 768) {
    return "fit reserve is not 768 MiB";
  }
  return std::nullopt;
}

// Hashes the file block by block, so memory use stays at one 64 KiB block however large the file
// is.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  Sha256Stream digest;
  std::string block(kReadBlock, '\0');
  while (file) {
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and ends the loop, yet gcount still gives its bytes, so
    // they are hashed before the stream is tested again. A 100 KiB file is hashed as 65536 and
    // then 36864 bytes.
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(file.gcount())));
  }
  // Reaching the end sets the eof and fail bits, which is normal here. Only the bad bit marks a
  // read error, and without this test the digest of a part of the file would pass for the whole.
  if (file.bad()) {
    return std::nullopt;
  }
  const auto raw = digest.finish();
  return to_hex(raw);
}

// Only the exact text "1" counts; "true", "01" and an unset variable do not.
bool env_is_one(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

// The measured run's launch: every condition but the machine's sensors and engine files.
bool matches_measured_launch(const PlanAssemblyInputs& in, const AssembledPlan& out,
                             const PrefillAdmissionRequest& request) {
  const auto& plan = out.plan;
  // A draft of zero bytes counts as no draft.
  const bool drafted = in.draft && in.draft->draft_bytes != 0;
  // The batch sizes required here, 1024/256, are the ones an admission replaces, so a plan that
  // has already been admitted no longer matches. No reason is given for a mismatch.
  return in.performance_mode == "auto" && in.launch_mode_override == 0 && !in.cool_split_at_start &&
         !out.moe_split && in.gpu_profile == "single" && !out.cpu_ram && !out.gtx_ram &&
         is_qwen4_mmproj_file(in.vision_projector, true) && !drafted &&
         !request.speculative_decoding && plan.speculative_mode == "none" && in.flash_attention &&
         plan.kv_cache == "q4_0" && plan.kv_offload && !plan.gpu_weights_first &&
         plan.n_cpu_moe == 0 && !out.nemotron_eager && !out.qwen36 && plan.batch_size == 1024 &&
         plan.ubatch_size == 256 && plan.threads_batch == 8 && in.hardware.physical_cpus == 8 &&
         in.hardware.logical_cpus == 16 && is_talvo_v2_file(in.model_path);
}

// The telemetry row of the launch profile's selected GPU; none without one.
boost::asio::awaitable<std::optional<gpu::GpuTelemetry>> selected_gpu_row(
    core::RuntimeState& state, const PlanAssemblyInputs& in) {
  // Only the first UUID of the profile is looked up. No profile, a failed query and a UUID absent
  // from the rows all give none, which the checkpoint check reports as an unavailable thermal
  // reading.
  if (!in.launch_profile || in.launch_profile->uuids.empty()) {
    co_return std::nullopt;
  }
  auto rows = co_await gpu::query_gpu_telemetry(state.blocking);
  if (!rows) {
    co_return std::nullopt;
  }
  for (auto& row : *rows) {
    if (row.uuid == in.launch_profile->uuids.front()) {
      co_return std::move(row);
    }
  }
  co_return std::nullopt;
}

void log_adaptive_prefill(core::RuntimeState& state, const PlanAssemblyInputs& in,
                          std::string message) {
  core::push_inference_event(
      state, core::InferenceLogEntry(in.request_id, core::LogLevel::info, "adaptive_prefill",
                                     std::move(message)));
}

void log_refusal(core::RuntimeState& state, const PlanAssemblyInputs& in, std::string_view reason) {
  log_adaptive_prefill(state, in,
                       fmt::format("Measured prefill profile not admitted ({}); original batch "
                                   "profile retained.",
                                   reason));
}

}  // namespace

std::optional<std::string> check_measured_checkpoint_profile(
    const std::optional<gpu::GpuTelemetry>& sensors, const MeasuredCheckpointInputs& in) {
  if (!sensors) {
    return "selected single-GPU thermal reading unavailable";
  }
  // Takes the larger of the live reading and the load's own figure, with a missing reading as 0.
  // The byte count is rounded down to whole MiB.
  const auto free_mib = std::max(sensors->memory_free_mib.value_or(0), in.free_vram_bytes / kMiB);
  const auto measured = available_physical_ram();
  // The load's earlier RAM figure is used only when the fresh query fails.
  const auto ram = measured.ok ? measured.bytes : in.ram_available_fallback;
  if (in.model_bytes != in.checkpoint_bytes) {
    return "model byte length differs from measured checkpoint";
  }
  if (auto refused = check_gpu_row(*sensors, free_mib)) {
    return refused;
  }
  if (!in.cooling_verified) {
    return "GPU cooling is not verified";
  }
  if (ram < 12 * kGiB) {
    return "available host RAM below 12 GiB";
  }
  // Holds 512 MiB back from RAM plus free VRAM. At the lowest values the checks above let through,
  // 12 GiB and 15 GiB, that leaves 26.5 GiB; the built-in checkpoint needs about 19.7 + 2 = 21.7
  // GiB. The test can therefore refuse only when the settings give a checkpoint longer than 24.5
  // GiB.
  const auto usable = saturating_sub(saturating_add(ram, free_mib * kMiB), 512 * kMiB);
  if (usable < saturating_add(in.checkpoint_bytes, 2 * kGiB)) {
    return "host RAM plus usable free VRAM below model + 2 GiB";
  }
  return check_run(in);
}

bool verify_prefill_engine_files(const std::filesystem::path& engine,
                                 std::span<const std::string, 8> digests) {
  // The files to hash are taken from the engine's folder, so a bare file name without a folder is
  // refused.
  if (core::path_to_utf8_lossy(engine.filename()) != "llama-server.exe" ||
      !engine.has_parent_path()) {
    return false;
  }
  // File i is compared with digest i, so both lists must keep the same order. The first mismatch
  // ends the loop and spares hashing the rest.
  for (std::size_t i = 0; i < kPrefillEngineFiles.size(); ++i) {
    const auto digest = file_sha256_hex(engine.parent_path() / kPrefillEngineFiles[i]);
    if (!digest || *digest != digests[i]) {
      return false;
    }
  }
  return true;
}

// The state is held by shared pointer and so outlives every suspension, but in and out are
// references that the caller must keep alive until the coroutine has finished.
boost::asio::awaitable<std::uint8_t> admit_measured_prefill_profile(
    std::shared_ptr<core::RuntimeState> shared, const PlanAssemblyInputs& in, AssembledPlan& out,
    PrefillAdmissionRequest request) {
  core::RuntimeState& state = *shared;
  if (request.requested >= kNoProfile || env_is_one("VELLUMO_DISABLE_ADAPTIVE_PREFILL") ||
      !matches_measured_launch(in, out, request)) {
    co_return kNoProfile;
  }
  const auto sensors = co_await selected_gpu_row(state, in);
  // Loaded once, so the checkpoint length and the digests used below come from the same read of
  // the file.
  auto settings = load_measured_checkpoint_settings();
  // If the configuration cannot be read, cooling counts as not verified.
  const auto cooling =
      state.vgpu_config.read([](const gpu::VgpuConfig& c) { return c.p100_cooling_verified; });
  const MeasuredCheckpointInputs inputs{.free_vram_bytes = in.free_vram,
                                        .cooling_verified = cooling.value_or(false),
                                        .ram_available_fallback = in.hardware.ram_available_bytes,
                                        .context = in.context,
                                        .threads = out.plan.threads,
                                        .parallel_slots = out.plan.parallel_slots,
                                        .model_bytes = in.model_bytes,
                                        .vram_reserve_mib = out.vram_reserve_mib,
                                        .checkpoint_bytes = settings.checkpoint_bytes};
  if (auto refused = check_measured_checkpoint_profile(sensors, inputs)) {
    log_refusal(state, in, *refused);
    co_return kNoProfile;
  }
  // By reference: this frame outlives the blocking call, and GCC 12 destroys a lambda's
  // non-trivial captures twice when the lambda is moved into a coroutine.
  auto verify = [&request, &settings] {
    return verify_prefill_engine_files(request.engine, settings.engine_digests);
  };
  // Hashes whole files, so it comes after the cheaper checks and runs on the blocking pool while
  // this coroutine is suspended.
  if (!co_await run_blocking(state.blocking, std::move(verify))) {
    log_refusal(state, in, "runtime component identity mismatch");
    co_return kNoProfile;
  }
  // Another load may have begun during the suspensions above. The epoch is compared after the last
  // of them, and nothing below suspends before the plan is changed.
  if (state.load_epoch.load() != request.load_epoch) {
    log_refusal(state, in, "model load epoch changed during admission");
    co_return kNoProfile;
  }
  // Code 0 gives 4096/1024 and code 1 gives 2048/512; higher codes have already returned.
  out.plan.batch_size = request.requested == 0 ? 4096 : 2048;
  out.plan.ubatch_size = request.requested == 0 ? 1024 : 512;
  const auto sentence = fmt::format(
      "Adaptive prefill: measured Talvo/P100 {}/{} profile selected; original cache budget, "
      "context, placement and 125W retained.",
      out.plan.batch_size, out.plan.ubatch_size);
  out.plan.rationale += " " + sentence;
  log_adaptive_prefill(state, in, sentence);
  co_return request.requested;
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop

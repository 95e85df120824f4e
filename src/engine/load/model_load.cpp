/*
 * Runs a complete model load as one coroutine, from checking the request to reporting the model
 * ready. Everything that can refuse the load cheaply comes first, while the previous engine still
 * runs; then that engine is unloaded, and memory and GPUs are measured again with its share
 * released. The plan is assembled in stages around the runtime lookup and the prefill admission,
 * and start_and_wait launches the engine and publishes it. The load epoch carried by the request
 * is compared with the state's to notice cancellation, and each failing step ends the load with
 * its own text.
 */
#include "engine/load/model_load.h"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <limits>

#include "base/blocking_call.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/gpu_placement/gpu_launch_profile.h"
#include "engine/gpu_placement/mtp_sidecar_placement.h"
#include "engine/kv_cache/session_snapshot_cache.h"
#include "engine/load/after_ready.h"
#include "engine/load/llama_runtime_readiness.h"
#include "engine/load/model_load_gates.h"
#include "engine/load/model_load_slot_cache.h"
#include "engine/load/readiness_wait.h"
#include "engine/model_files/mtp_model_files.h"
#include "engine/plan/dsh_client_profile.h"
#include "engine/plan/launch_plan_assembly.h"
#include "engine/plan/measured_prefill_admission.h"
#include "engine/plan/parallel_slots.h"
#include "engine/process/available_physical_ram.h"
#include "engine/process/engine_launch.h"
#include "engine/process/engine_stop.h"
#include "engine/process/orphan_cleanup_task.h"
#include "engine/process/orphan_engines.h"
#include "gpu/gpu_memory_query.h"
#include "gpu/gpu_telemetry_query.h"
#include "gpu/hardware_inventory.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

// A double, so dividing byte counts by it keeps the fraction shown in the messages.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::uint64_t kMiB = 1024 * 1024;

using Text = Result<std::string>;

// The request carries the epoch it was started under; a different value in the state means this
// load has been overtaken and must end.
bool epoch_changed(const core::RuntimeState& state, const ModelLoadRequest& request) {
  return state.load_epoch.load() != request.load_epoch;
}

void log_entry(core::RuntimeState& state, const ModelLoadRequest& request, core::LogLevel level,
               std::string stage, std::string message,
               std::optional<std::uint32_t> context = std::nullopt) {
  core::InferenceLogEntry entry(request.request_id, level, std::move(stage), std::move(message));
  entry.context_window = context;
  core::push_inference_event(state, std::move(entry));
}

// Counts supplied with the request replace those of the inventory; without them the inventory's
// own stay.
core::HardwareInfo with_processor_counts(core::HardwareInfo hardware,
                                         const std::optional<ProcessorCounts>& processors) {
  if (processors) {
    hardware.logical_cpus = processors->logical_cpus;
    hardware.physical_cpus = processors->physical_cpus;
  }
  return hardware;
}

// Checks what can be known from the request and the file system alone. The MTP test comes first,
// so an auxiliary file gets the explanation of what to choose instead.
Result<void> check_model_file(const LoadedModelRequest& launch) {
  const auto model = core::path_from_utf8(launch.model_path);
  if (is_mtp_model_file(model)) {
    return fail(fmt::format(
        "{} is an MTP auxiliary GGUF (multi-token prediction), not a standalone chat model. "
        "Download and select the main model GGUF outside the MTP/ folder. Do not load an "
        "mtp-*.gguf as the primary Hermes model.",
        launch.model_path));
  }
  std::error_code error;
  // The error_code overload answers false on failure, so an unreadable path is reported like a
  // missing file.
  if (!std::filesystem::is_regular_file(model, error)) {
    return fail("Selected GGUF file does not exist.");
  }
  // Only the error matters here; the total itself is taken from the assembled plan later.
  if (auto total = parallel_context_total(launch.context, launch.parallel_slots); !total) {
    return fail(total.error());
  }
  return {};
}

// The launch identity: the draft fields only for a draft or MTP speculative launch.
LoadedModelRequest launch_identity(LoadedModelRequest launch, const std::string& profile,
                                   const std::optional<std::filesystem::path>& projector) {
  const bool drafted = launch.speculative_decoding &&
                       (launch.speculative_mode == "mtp" || launch.speculative_mode == "draft");
  // Draft settings left in a request that does not use them are blanked, so they do not become
  // part of the identity or of the saved launch record.
  if (!drafted) {
    launch.draft_model_path.clear();
    launch.draft_tokens = 0;
  }
  // The identity carries the profile that was chosen and the projector that was found, in place of
  // what the request said.
  launch.gpu_profile = profile;
  launch.vision_projector_path =
      projector ? std::optional(core::path_to_utf8_lossy(*projector)) : std::nullopt;
  return launch;
}

// None when the measurement failed. Callers fall back to the inventory's figure or show "unknown".
std::optional<std::uint64_t> ram_now() {
  const auto ram = available_physical_ram();
  return ram.ok ? std::optional(ram.bytes) : std::nullopt;
}

// Stops the previous engine and the orphans; the stopped pid and orphan pids.
struct Cleanup {
  // Empty when no managed engine was running. Together with `orphans` it decides whether there is
  // memory to wait for.
  std::optional<std::uint32_t> stopped;
  std::vector<std::uint32_t> orphans;
};

// The session checkpoint and the slot save of the running engine come first, while it still
// answers.
boost::asio::awaitable<Result<Cleanup>> unload_previous(std::shared_ptr<core::RuntimeState> shared,
                                                        const ModelLoadRequest& request) {
  // The reference stays valid across the awaits because `shared` lives in this coroutine's frame.
  // `request` belongs to the caller, which has to await the result while it exists.
  core::RuntimeState& state = *shared;
  co_await checkpoint_session_before_unload(shared, request.request_id);
  // A failed slot save ends the load before the old engine is stopped. The checkpoint above has no
  // such veto, as its outcome is not looked at.
  if (auto saved = co_await save_slot_before_unload(state, request.launch, request.request_id);
      !saved) {
    co_return fail(saved.error());
  }
  Cleanup cleanup;
  // Stopping a process can block, so this and the orphan search run on the blocking pool instead
  // of the async threads.
  auto stop = [&state] { return stop_managed_llama_server(state); };
  auto stopped = co_await run_blocking(state.blocking, std::move(stop));
  if (!stopped) {
    co_return fail(stopped.error());
  }
  cleanup.stopped = *stopped;
  auto orphans = co_await run_blocking(state.blocking, [] { return reclaim_orphan_engines(); });
  if (orphans) {
    cleanup.orphans = std::move(*orphans);
  } else {
    // Failing to reclaim orphans is only a warning. The memory preflight still judges whether
    // enough was released.
    log_entry(state, request, core::LogLevel::warning, "engine_cleanup", orphans.error().text);
  }
  // The pause is needed only after something was stopped, since a process's memory may come back a
  // little after its end. The timer suspends the coroutine without holding a thread.
  if (cleanup.stopped || !cleanup.orphans.empty()) {
    core::emit_runtime_progress(state, "Releasing RAM / VRAM", 4,
                                "Waiting for the old model's memory to be released…");
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor,
                                    request.waits.memory_release);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
  co_return cleanup;
}

// The GPU launch profile and the free VRAM of its first device.
struct GpuPlacement {
  // None on a machine without CUDA, where no devices are selected. The "cpu-ram" mode does set a
  // profile.
  std::optional<gpu::GpuProfile> profile;
  std::uint64_t free_vram = 0;
};

// Takes one of three ways: "cpu-ram" needs no GPU query, a machine without CUDA gets no profile,
// and with CUDA the mode is resolved against the GPUs present now.
boost::asio::awaitable<Result<GpuPlacement>> place_on_gpus(core::RuntimeState& state,
                                                           const std::string& mode,
                                                           const core::HardwareInfo& hardware) {
  GpuPlacement placement;
  // free_vram stays 0 here, so the preflight counts on RAM alone even when the machine has a
  // graphics card.
  if (mode == "cpu-ram") {
    auto profile = resolve_gpu_launch_profile("cpu-ram", {});
    if (!profile) {
      co_return fail(profile.error());
    }
    placement.profile = std::move(*profile);
    co_return placement;
  }
  if (hardware.backend.find("CUDA") == std::string::npos) {
    // Only these two modes insist on CUDA. Others continue without a profile, with the inventory's
    // free VRAM.
    if (mode == "gtx-ram" || mode == "hybrid") {
      co_return fail("Selected GPU profile requires NVIDIA CUDA; use CPU + RAM on this machine");
    }
    placement.free_vram = hardware.vram_free_bytes;
    co_return placement;
  }
  auto rows = co_await run_blocking(state.blocking, [] { return gpu::query_gpu_memory(); });
  if (!rows) {
    co_return fail(rows.error());
  }
  auto profile = resolve_gpu_launch_profile(mode, *rows);
  if (!profile) {
    co_return fail(profile.error());
  }
  // Only the first selected device counts, even when the profile names several. The rows give MiB,
  // so 8192 becomes 8589934592 bytes; without a matching row the value stays 0.
  if (!profile->uuids.empty()) {
    for (const auto& row : *rows) {
      if (row.uuid == profile->uuids.front()) {
        placement.free_vram = row.memory_free_mib * kMiB;
      }
    }
  }
  placement.profile = std::move(*profile);
  co_return placement;
}

// Looks only at the GPUs the profile selected; a launch without any passes at once and queries
// nothing.
boost::asio::awaitable<Result<void>> check_gpu_temperatures(
    core::RuntimeState& state, const std::optional<gpu::GpuProfile>& profile) {
  if (!profile || profile->uuids.empty()) {
    co_return Result<void>{};
  }
  auto rows = co_await gpu::query_gpu_telemetry(state.blocking);
  if (!rows) {
    co_return fail(rows.error());
  }
  for (const auto& uuid : profile->uuids) {
    const auto row = std::find_if(rows->begin(), rows->end(),
                                  [&uuid](const gpu::GpuTelemetry& r) { return r.uuid == uuid; });
    // A selected GPU without a telemetry row refuses the load: its temperature is unknown, which
    // is not taken as cool.
    if (row == rows->end()) {
      co_return fail("Selected GPU thermal sensor unavailable; refusing new model load");
    }
    // A missing temperature refuses as well. 79 degrees still passes and 80 does not, and reported
    // throttling refuses at any temperature.
    if (row->thermal_throttled || !row->temp_c || *row->temp_c > 79) {
      co_return fail(fmt::format(
          "Selected GPU {} is overheated or throttling; choose CPU + RAM until cooling is fixed",
          row->name));
    }
  }
  co_return Result<void>{};
}

// 3221225472 bytes give "3.00".
std::string gib2(std::optional<std::uint64_t> bytes) {
  return bytes ? fmt::format("{:.2f}", *bytes / kGiB) : "unknown";
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The comparison is made before adding, because an unsigned sum that overflows would wrap to a
  // small number and make a huge requirement look satisfiable.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The shortfall text when the model and 2 GiB headroom exceed free RAM and usable VRAM.
std::optional<std::string> memory_shortfall_message(std::uint64_t required, std::uint64_t ram,
                                                    std::uint64_t free_vram) {
  // A zero means the size or the free RAM is not known, and no shortfall is claimed from it.
  if (required == 0 || ram == 0) {
    return std::nullopt;
  }
  // 512 MiB of VRAM are held back. Testing first keeps the unsigned subtraction from wrapping on a
  // nearly full card: 300 MiB free count as 0, 4 GiB as 3.5 GiB.
  const std::uint64_t usable = free_vram < 512 * kMiB ? 0 : free_vram - 512 * kMiB;
  // A 10 GiB model needs 12 GiB. With 8 GiB of RAM and 4 GiB of free VRAM only 11.5 GiB are
  // usable, so the text is returned; 9 GiB of RAM would be enough.
  if (saturating_add(required, 2ULL << 30) <= saturating_add(ram, usable)) {
    return std::nullopt;
  }
  return fmt::format(
      "Insufficient available memory to load this GGUF safely: model {:.1f} GiB + 2.0 GiB "
      "minimum headroom, but free RAM is {:.1f} GiB and estimated usable VRAM is {:.1f} GiB. "
      "Loading now would heavily page to disk or freeze Windows. Close other llama-server/models "
      "and memory-heavy apps, or use a Q4/Q5 quantized GGUF. For deliberate disk-paging "
      "experiments only, set VELLUMO_ALLOW_RAM_PAGING=1 before starting Vellumo (very slow and "
      "may still fail).",
      required / kGiB, ram / kGiB, usable / kGiB);
}

std::uint64_t file_bytes(const std::optional<std::filesystem::path>& path) {
  std::error_code error;
  const auto size = path ? std::filesystem::file_size(*path, error) : 0;
  // file_size answers the largest possible number on failure, so the error has to be tested before
  // the size is used. No path and an unreadable file both count as 0.
  return path && !error ? size : 0;
}

// The cleanup report and the memory preflight; the RAM available it measured.
Result<std::uint64_t> preflight_memory(core::RuntimeState& state, const ModelLoadRequest& request,
                                       const Cleanup& cleanup,
                                       std::optional<std::uint64_t> ram_before,
                                       const core::HardwareInfo& hardware, const LoadFacts& facts,
                                       const std::optional<std::filesystem::path>& projector,
                                       std::uint64_t free_vram) {
  // Logs the cleanup first, so its figures are on record even when the preflight then refuses the
  // load.
  const auto context = request.launch.context;
  log_entry(state, request, core::LogLevel::info, "engine_cleanup",
            fmt::format("Previous engine: {} • reclaimed orphan PIDs: {} • RAM available "
                        "before: {} GiB / after: {:.2f} GiB • VRAM free after: {:.2f} GiB",
                        cleanup.stopped ? std::to_string(*cleanup.stopped) : "none",
                        bracketed_pid_list(cleanup.orphans), gib2(ram_before),
                        ram_now().value_or(hardware.ram_available_bytes) / kGiB,
                        hardware.vram_free_bytes / kGiB));
  // Measured anew for the decision, with the inventory's figure as fallback. This value is
  // returned and feeds the plan.
  const auto ram = ram_now().value_or(hardware.ram_available_bytes);
  const char* paging = std::getenv("VELLUMO_ALLOW_RAM_PAGING");
  // Only the exact value "1" allows paging; "true" or an empty value does not.
  const bool paging_allowed = paging != nullptr && std::string_view(paging) == "1";
  // Model, draft model and projector all have to fit. A missing draft or projector adds 0.
  const auto required =
      saturating_add(saturating_add(facts.model_bytes, facts.draft ? facts.draft->draft_bytes : 0),
                     file_bytes(projector));
  if (const auto shortfall = memory_shortfall_message(required, ram, free_vram)) {
    // The shortfall is logged and shown in either case; the paging switch only lowers it to a
    // warning and lets the load go on.
    log_entry(state, request, paging_allowed ? core::LogLevel::warning : core::LogLevel::error,
              "memory_preflight", *shortfall, context);
    core::emit_runtime_progress(state, "Memory preflight", 2, *shortfall);
    if (!paging_allowed) {
      return fail(*shortfall);
    }
  }
  log_entry(state, request, core::LogLevel::info, "model_preflight",
            fmt::format("GGUF shards validated • {:.2f} GiB • RAM free {:.2f}/{:.2f} GiB • GPU "
                        "free {:.2f} GiB",
                        facts.model_bytes / kGiB, hardware.ram_available_bytes / kGiB,
                        hardware.ram_total_bytes / kGiB, hardware.vram_free_bytes / kGiB),
            context);
  // This advice compares the model alone with RAM and leaves VRAM out, so it can appear after a
  // passed preflight. A 20 GiB model with 16 GiB of RAM and 24 GiB of VRAM fits, yet it is warned
  // about here.
  if (hardware.ram_available_bytes != 0 && hardware.ram_available_bytes < facts.model_bytes) {
    log_entry(state, request, core::LogLevel::warning, "memory_pressure",
              fmt::format("Model {:.1f} GiB > available RAM {:.1f} GiB. Close duplicate models or "
                          "choose Q4 quantization to avoid paging/stalled loading.",
                          facts.model_bytes / kGiB, hardware.ram_available_bytes / kGiB));
    core::emit_runtime_progress(
        state, "Memory pressure", 91,
        fmt::format("GGUF {:.1f} GiB vs free RAM {:.1f} GiB (total {:.1f} GiB). A BF16 model can "
                    "page for a long time or fail; a quantized Q4 model is recommended.",
                    facts.model_bytes / kGiB, hardware.ram_available_bytes / kGiB,
                    hardware.ram_total_bytes / kGiB));
  }
  return ram;
}

// The GPU rows an accessory's placement looks at: only a projector beside a model on a GPU
// asks for them; a failed query counts as no rows.
boost::asio::awaitable<std::vector<gpu::GpuTelemetry>> accessory_telemetry(
    core::RuntimeState& state, const PlanAssemblyInputs& planned) {
  // Without a projector or a selected GPU no query is started, which saves its time on plain
  // launches.
  if (!planned.vision_projector || !planned.launch_profile ||
      planned.launch_profile->uuids.empty()) {
    co_return std::vector<gpu::GpuTelemetry>{};
  }
  auto rows = co_await gpu::query_gpu_telemetry(state.blocking);
  co_return rows ? std::move(*rows) : std::vector<gpu::GpuTelemetry>{};
}

// Combines the request, the checked facts and the finished plan. `plan` is not const because the
// GPU lease is moved out of it: afterwards the launch inputs own the lease, and the plan must not
// be launched a second time.
EngineLaunchInputs launch_inputs(const ModelLoadRequest& request, const LoadFacts& facts,
                                 const PlanAssemblyInputs& planned, AssembledPlan& plan,
                                 std::filesystem::path executable) {
  return EngineLaunchInputs{
      .executable = std::move(executable),
      .model_path = planned.model_path,
      .model_name = facts.model.name,
      .context = planned.context,
      .total_context = plan.total_context,
      .requested_slots = request.launch.parallel_slots,
      .draft_model_path = core::path_from_utf8(request.launch.draft_model_path),
      .draft_tokens = request.launch.draft_tokens,
      .flash_attention = request.launch.flash_attention,
      .vision_projector = planned.vision_projector,
      .cpu_ram = plan.cpu_ram,
      .launch_profile = planned.launch_profile,
      .draft_device = plan.draft_device,
      .gpu_lease = std::move(plan.gpu_lease),
      .projector_device = plan.projector_device,
      .pinned = plan.pinned,
      .qwen36 = plan.qwen36,
      .nemotron_split = plan.nemotron_split,
      .nemotron_eager = plan.nemotron_eager,
      .plan = plan.plan};
}

// The engine launch, the readiness wait and the after-ready steps.
boost::asio::awaitable<Text> start_and_wait(std::shared_ptr<core::RuntimeState> state,
                                            const ModelLoadRequest& request,
                                            const LoadedModelRequest& identity,
                                            const LoadFacts& facts, EngineLaunchInputs launch,
                                            std::uint8_t admitted, std::uint64_t detected_free) {
  // These values are copied first because `launch` is moved into launch_engine below, while the
  // readiness wait, the publishing and the slot restore still need them.
  const auto context = launch.context;
  const auto total = launch.total_context;
  const auto slots = launch.plan.parallel_slots;
  const auto kv_cache = launch.plan.kv_cache;
  auto profile = launch.launch_profile;
  auto engine = co_await launch_engine(state, std::move(launch), facts.model, request.load_epoch,
                                       request.request_id);
  if (!engine) {
    co_return fail(engine.error());
  }
  // The wait receives the request's epoch too, as a load can be overtaken while the engine is
  // still starting.
  ReadinessWaitInputs wait{.pid = engine->pid,
                           .port = engine->port,
                           .log_path = engine->log_path,
                           .model_name = facts.model.name,
                           .model_bytes = facts.model.size_bytes,
                           .context = context,
                           .detected_free_ram = detected_free,
                           .measured_profile = admitted != 2,
                           .load_epoch = request.load_epoch,
                           .request_id = request.request_id};
  auto reported = co_await wait_for_engine_ready(state, std::move(wait), request.waits);
  if (!reported) {
    co_return fail(reported.error());
  }
  // From here on the state names the new engine as loaded; earlier failures return before anything
  // is published. It stores `identity`, not the raw request.
  auto context_text = finish_ready_engine(*state, ReadyEngine{.engine = *engine,
                                                              .reported_context = *reported,
                                                              .context = context,
                                                              .total_context = total,
                                                              .plan_slots = slots,
                                                              .model = facts.model,
                                                              .launch = identity,
                                                              .launch_profile = std::move(profile),
                                                              .request_id = request.request_id});
  if (!context_text) {
    co_return fail(context_text.error());
  }
  // The captured references point into this coroutine and its caller, which both stay suspended
  // until the blocking call returns. The client profile gets the context actually served, not the
  // requested one.
  auto sync = [&state, &request, &facts, served = *reported] {
    sync_dsh_client_profile(*state, request.request_id, facts.model.name, served);
  };
  co_await run_blocking(state->blocking, std::move(sync));
  // Named first: GCC 12 frees a braced temporary argument of a coroutine twice.
  SlotRestore restore{.model_path = identity.model_path,
                      .context = context,
                      .kv_cache = kv_cache,
                      .port = engine->port,
                      .request_id = request.request_id};
  // The restore talks to the engine's port, so it has to wait for readiness. It precedes the final
  // report, so "Model ready" appears only after the restore is over.
  co_await restore_slot_after_ready(*state, std::move(restore));
  co_return report_model_ready(*state, *context_text);
}

}  // namespace

// Takes `request` by value because it fills in a default and lends references to the steps below,
// which need it for the whole load. `ladder_slot` is written across suspensions, so the caller's
// variable has to outlive the await.
boost::asio::awaitable<Result<std::string>> load_llama_server_model(
    std::shared_ptr<core::RuntimeState> state_ptr, ModelLoadRequest request,
    std::uint8_t& ladder_slot) {
  core::RuntimeState& state = *state_ptr;
  // Set before the first return, so a load that fails early still leaves a defined value.
  // start_and_wait reads 2 as no measured profile.
  ladder_slot = 2;
  // A context of 0 stands for the default. It is replaced before the file check, so that check,
  // the identity and the plan all see 65536.
  if (request.launch.context == 0) {
    request.launch.context = 65536;
  }
  if (auto checked = check_model_file(request.launch); !checked) {
    co_return fail(checked.error());
  }
  const auto model = core::path_from_utf8(request.launch.model_path);
  auto model_name = core::path_to_utf8_lossy(model.filename());
  auto choice =
      co_await choose_load_gpu_profile(state_ptr, std::move(model_name), request.launch.context);
  if (!choice) {
    co_return fail(choice.error());
  }
  // The projector is looked up before the identity is built, because the identity records its path
  // and the reuse test is given that identity.
  auto projector = load_vision_projector(state, model);
  if (!projector) {
    co_return fail(projector.error());
  }
  const auto identity = launch_identity(request.launch, choice->profile, *projector);
  // Reuse is tried only when a model is loaded and the request does not forbid it. An error ends
  // the load, an empty answer means a new engine is needed, and a text is the finished result.
  if (!request.skip_reuse && state.model_loaded.load() != 0) {
    auto reused = co_await reuse_running_engine(state_ptr, identity, request.request_id);
    if (!reused) {
      co_return fail(reused.error());
    }
    if (*reused) {
      co_return std::move(**reused);
    }
  }
  // The gates run before the unloading, so a refused request leaves the previous model in service.
  auto facts = co_await check_load_gates(state_ptr, identity, *choice);
  if (!facts) {
    co_return fail(facts.error());
  }
  // The last point at which an overtaken load can end without having touched the previous engine.
  if (epoch_changed(state, request)) {
    co_return fail("Model load cancelled before memory cleanup.");
  }
  // Taken before the unloading so the cleanup entry can show how much RAM came back.
  const auto ram_before = ram_now();
  core::emit_runtime_progress(state, "Unloading previous model", 3,
                              "Stopping the previous llama-server and releasing its memory…");
  auto cleanup = co_await unload_previous(state_ptr, request);
  if (!cleanup) {
    co_return fail(cleanup.error());
  }
  // Checked again because saving, stopping and the pause take time. The old engine is already gone
  // here, but no new one has been started.
  if (epoch_changed(state, request)) {
    co_return fail("Model load cancelled during memory cleanup.");
  }
  const auto timing = request.timing;
  const auto processors = request.processors;
  // The inventory is taken after the cleanup, so its free RAM and VRAM include what the old engine
  // gave back. The lambda holds its own copies for the blocking pool.
  auto inventory = [timing, processors] {
    return with_processor_counts(gpu::query_gpu_inventory(timing), processors);
  };
  const auto hardware = co_await run_blocking(state.blocking, std::move(inventory));
  auto placement = co_await place_on_gpus(state, choice->profile, hardware);
  if (!placement) {
    co_return fail(placement.error());
  }
  // A launch mode override other than 0 skips the temperature check.
  if (choice->launch_mode_override == 0) {
    if (auto cool = co_await check_gpu_temperatures(state, placement->profile); !cool) {
      co_return fail(cool.error());
    }
  }
  auto ram = preflight_memory(state, request, *cleanup, ram_before, hardware, *facts, *projector,
                              placement->free_vram);
  if (!ram) {
    co_return fail(ram.error());
  }
  // Fixed for both plan stages, so they work from the same measurements. `ram_available` is the
  // preflight's own reading, while `hardware` keeps the earlier one.
  const PlanAssemblyInputs planned{
      .model_path = model,
      .model_bytes = facts->model_bytes,
      .context = request.launch.context,
      .parallel_slots = request.launch.parallel_slots,
      .flash_attention = request.launch.flash_attention,
      .performance_mode = request.launch.performance_mode,
      .speculative = {.enabled = request.launch.speculative_decoding,
                      .mode = request.launch.speculative_mode,
                      .draft_model_path = request.launch.draft_model_path,
                      .draft_tokens = request.launch.draft_tokens},
      .draft = facts->draft,
      .gpu_profile = choice->profile,
      .launch_profile = placement->profile,
      .vision_projector = *projector,
      .hardware = hardware,
      .ram_available = *ram,
      .free_vram = placement->free_vram,
      .launch_mode_override = choice->launch_mode_override,
      .cool_split_at_start = choice->cool_split_at_entry,
      .request_id = request.request_id};
  auto plan = assemble_plan_first_stage(state, planned);
  if (!plan) {
    co_return fail(plan.error());
  }
  catalog::RuntimeInstallOptions install{
      .nvidia_present = [timing] { return gpu::nvidia_smi_available(timing); }, .timing = timing};
  // Looked up only after the preflight and the first plan stage, so a load they refuse does not
  // trigger a runtime download.
  auto executable = co_await ensure_llama_server_executable(state_ptr, std::move(install));
  if (!executable) {
    co_return fail(executable.error());
  }
  // The sidecar is placed between the two stages: it needs the plan of the first, and the second
  // is handed the same plan afterwards.
  co_await place_mtp_sidecar(state, planned, *plan);
  const auto telemetry = co_await accessory_telemetry(state, planned);
  if (auto second = assemble_plan_second_stage(state, planned, *plan, telemetry); !second) {
    co_return fail(second.error());
  }
  PrefillAdmissionRequest admission{.requested = request.prefill_step,
                                    .engine = *executable,
                                    .load_epoch = request.load_epoch,
                                    .speculative_decoding = request.launch.speculative_decoding};
  // Needs the engine's path and the plan after both stages. The answer goes straight to the
  // caller's variable, so it is known even if the launch then fails.
  ladder_slot =
      co_await admit_measured_prefill_profile(state_ptr, planned, *plan, std::move(admission));
  // Has to come before launch_inputs, which copies the plan's values; later changes to the plan
  // would not reach the engine.
  if (auto finished = finish_assembled_plan(state, *plan); !finished) {
    co_return fail(finished.error());
  }
  auto launch = launch_inputs(request, *facts, planned, *plan, *executable);
  // start_and_wait receives references to locals of this coroutine. Awaiting it here, instead of
  // handing it on, keeps them alive until it ends.
  co_return co_await start_and_wait(state_ptr, request, identity, *facts, std::move(launch),
                                    ladder_slot, hardware.ram_available_bytes);
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop

/*
 * Decides what a load may do before it starts: which GPU profile it gets, whether the running
 * engine already serves it, and whether it must be refused. The profile choice and the projector
 * come first, because the reuse comparison looks at both in the launch identity. Reuse answers
 * with a text, with nothing when a real load is needed, or with an error. The gates then run in a
 * fixed order, stop at the first refusal and hand the facts they gathered to the load. Blocking
 * queries go through `state.blocking`, so the async run time is not held up.
 */
#include "engine/load/model_load_gates.h"

#include <fmt/format.h>

#include <chrono>

#include "base/blocking_call.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/gpu_placement/auto_gpu_mode.h"
#include "engine/gpu_placement/gpu_launch_profile.h"
#include "engine/model_files/gguf_model_check.h"
#include "engine/model_files/vision_projector.h"
#include "engine/plan/model_presets.h"
#include "engine/process/engine_capability_probe.h"
#include "engine/process/llama_server_exe.h"
#include "gpu/gpu_memory_query.h"
#include "gpu/gpu_telemetry_query.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

using MemoryRows = std::vector<GpuMemoryRow>;

// Queries anew on every call, so two checks in the same load can see different free memory.
boost::asio::awaitable<Result<MemoryRows>> memory_rows(core::RuntimeState& state) {
  co_return co_await run_blocking(state.blocking, [] { return gpu::query_gpu_memory(); });
}

// Two absent paths are equal, and one absent path differs from any present one. Present paths are
// compared element by element, so "a//b" equals "a/b".
bool same_optional_path(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) {
    return a.has_value() == b.has_value();
  }
  return core::path_from_utf8(*a) == core::path_from_utf8(*b);
}

// `missing` is the caller's own refusal text for an engine that cannot be resolved, so each gate
// can say what it needed the engine for.
Result<std::filesystem::path> configured_engine(core::RuntimeState& state, const char* missing) {
  auto configured = state.backend_config.read(
      [](const core::BackendConfig& config) { return config.llama_server_path; });
  if (!configured) {
    return fail("Config lock failed");
  }
  auto engine = resolve_llama_server_exe(*configured);
  if (!engine) {
    return fail(missing);
  }
  return *engine;
}

// Refuses a new slot count while requests are running on the loaded model. With 2 slots loaded and
// one active request, asking for 3 is refused, while asking for 2 passes this check.
Result<void> check_parallel_change(core::RuntimeState& state, const LoadedModelRequest& wanted) {
  if (state.model_loaded.load() == 0 || state.active_requests.load() == 0) {
    return {};
  }
  // The result has two layers: the outer one is empty-handed when the lock fails, the inner one
  // when no launch is recorded. Only a recorded count that differs leads to a refusal.
  const auto slots = state.loaded_model.read(
      [](const std::optional<LoadedModelRequest>& loaded) -> std::optional<std::uint32_t> {
        return loaded ? std::optional(loaded->parallel_slots) : std::nullopt;
      });
  if (slots && *slots && **slots != wanted.parallel_slots) {
    return fail(
        "Parallel change is pending: Hermes still has active requests. Reload only after all "
        "slots are idle.");
  }
  return {};
}

// The references are held across suspension, so the caller must await this at once while its own
// frame keeps the arguments alive.
boost::asio::awaitable<Result<void>> check_nemotron_headroom(core::RuntimeState& state,
                                                             const LoadedModelRequest& wanted,
                                                             std::uint64_t model_bytes) {
  if (wanted.gpu_profile != "hybrid" ||
      !nemotron74b_parallel_ok(core::path_from_utf8(wanted.model_path), model_bytes, wanted.context,
                               wanted.parallel_slots)) {
    co_return Result<void>{};
  }
  auto rows = co_await memory_rows(state);
  if (!rows) {
    co_return fail(rows.error());
  }
  // Without a GTX 1650 row the free memory counts as 0, so the split is refused. 3299 MiB is
  // refused as well, and 3300 MiB passes.
  const auto free_mib = max_gtx1650_free_vram(*rows).value_or(0);
  if (free_mib < 3300) {
    co_return fail(fmt::format(
        "Cannot activate verified Nemotron layer split (95:5 for two slots; 97:3 for three): "
        "GTX 1650 has {} MiB free, needs at least 3300 MiB. Unload the Qwen sidecar before "
        "switching. Current P100 model was not interrupted.",
        free_mib));
  }
  co_return Result<void>{};
}

// The GPU count is tested before the engine is looked up and probed, so a machine with one GPU is
// refused without running the probe.
boost::asio::awaitable<Result<void>> check_hybrid(core::RuntimeState& state,
                                                  const std::string& profile) {
  if (profile != "hybrid") {
    co_return Result<void>{};
  }
  auto rows = co_await memory_rows(state);
  if (!rows) {
    co_return fail(rows.error());
  }
  if (rows->size() < 2) {
    co_return fail(
        "Hybrid requires at least two NVIDIA GPUs; the running model was not interrupted");
  }
  auto engine = configured_engine(
      state, "Hybrid requires an installed llama-server for flag validation before reload");
  if (!engine) {
    co_return fail(engine.error());
  }
  // Capturing by reference works because `engine` lives in this coroutine's frame, which stays
  // suspended until the probe has finished.
  auto probe = [&engine] { return probe_llama_server_flags(*engine); };
  if (!co_await run_blocking(state.blocking, std::move(probe))) {
    co_return fail(
        "This llama-server does not support GPU layer splitting; the running model was not "
        "interrupted");
  }
  co_return Result<void>{};
}

// An MTP sidecar needs a build that advertises it in its --help text.
boost::asio::awaitable<Result<void>> check_mtp_sidecar_runtime(
    core::RuntimeState& state, const std::optional<DraftSpec>& draft) {
  if (!draft || !draft->is_mtp) {
    co_return Result<void>{};
  }
  auto engine = configured_engine(state, "MTP requires an installed llama-server");
  if (!engine) {
    co_return fail(engine.error());
  }
  auto check = [&engine] { return check_mtp_runtime(*engine); };
  co_return co_await run_blocking(state.blocking, std::move(check));
}

// A nonzero launch override, switched-off protection and the "cpu-ram" and "gtx-ram" profiles all
// bypass the temperature check.
Result<void> check_thermal_admission(core::RuntimeState& state, const LoadGpuChoice& choice) {
  if (choice.launch_mode_override != 0 || !choice.config.thermal_protection ||
      choice.profile == "cpu-ram" || choice.profile == "gtx-ram") {
    return {};
  }
  const auto blocked =
      state.thermal.read([](const gpu::ThermalState& t) { return t.admission_blocked; });
  if (blocked && *blocked) {
    return fail("Primary GPU is above the safety temperature. Cool it before reloading the model");
  }
  return {};
}

}  // namespace

// Only an unreadable virtual GPU configuration fails the choice. Failed memory, telemetry or
// benchmark reads leave their inputs empty, and the mode is chosen from what remains.
boost::asio::awaitable<Result<LoadGpuChoice>> choose_load_gpu_profile(
    std::shared_ptr<core::RuntimeState> state_ptr, std::string model_name, std::uint32_t context) {
  core::RuntimeState& state = *state_ptr;
  auto config = state.vgpu_config.get();
  if (!config) {
    co_return fail("Virtual GPU settings lock failed");
  }
  LoadGpuChoice choice{.config = *config};
  // Read before the flag may be set below, so the caller can tell a cool split that was already
  // active from one this choice started. In the second case this field is false while the shared
  // flag is true.
  choice.cool_split_at_entry =
      state.thermal.read([](const gpu::ThermalState& t) { return t.cool_split_active; })
          .value_or(false);
  choice.launch_mode_override = state.load_fallback.load(std::memory_order_relaxed);
  MemoryRows rows;
  std::vector<GpuThermalRow> thermal;
  // The GPU queries are made only for an "auto" mode without an override; otherwise the chooser
  // receives empty rows.
  if (choice.launch_mode_override == 0 && choice.config.mode == "auto") {
    rows = (co_await memory_rows(state)).value_or(MemoryRows{});
    const auto telemetry = co_await gpu::query_gpu_telemetry(state.blocking);
    if (telemetry) {
      thermal = thermal_rows(*telemetry);
    }
  }
  // Both automatic choices are computed under one lock, so they rest on the same set of benchmark
  // samples.
  const auto choices = state.benchmarks.with([&](const std::vector<gpu::BenchmarkSample>& s) {
    return std::pair(resolve_auto_gpu_mode(s, model_name, context),
                     resolve_auto_cpu_mode(s, model_name, context));
  });
  const auto effective =
      choose_effective_gpu_mode({.launch_mode_override = choice.launch_mode_override,
                                 .config = choice.config,
                                 .auto_choices = choices ? std::optional(*choices) : std::nullopt,
                                 .rows = rows,
                                 .thermal = thermal,
                                 .cool_split_at_start = choice.cool_split_at_entry});
  choice.profile = effective.mode;
  if (effective.set_cool_split) {
    (void)state.thermal.write([](gpu::ThermalState& t) { t.cool_split_active = true; });
  }
  co_return choice;
}

// An enabled external vision configuration yields a successful empty result, meaning the launch
// gets no projector. If that configuration cannot be read, the local match is tried.
Result<std::optional<std::filesystem::path>> load_vision_projector(
    core::RuntimeState& state, const std::filesystem::path& model) {
  const bool external =
      state.vl_config.read([](const chat::VlConfig& config) { return config.enabled; })
          .value_or(false);
  if (external) {
    return std::optional<std::filesystem::path>{};
  }
  return match_vision_projector(model);
}

// A launch setting left out of this comparison would let a request reuse an engine started with
// the old value. For example, a loaded context of 8192 and a wanted one of 16384 must give false,
// even if all else matches.
bool same_launch_config(const std::optional<LoadedModelRequest>& loaded,
                        const LoadedModelRequest& wanted) {
  if (!loaded) {
    return false;
  }
  const auto& a = *loaded;
  return a.context == wanted.context && a.parallel_slots == wanted.parallel_slots &&
         a.draft_tokens == wanted.draft_tokens && a.flash_attention == wanted.flash_attention &&
         a.speculative_decoding == wanted.speculative_decoding &&
         core::path_from_utf8(a.model_path) == core::path_from_utf8(wanted.model_path) &&
         same_optional_path(a.vision_projector_path, wanted.vision_projector_path) &&
         a.speculative_mode == wanted.speculative_mode &&
         a.draft_model_path == wanted.draft_model_path &&
         a.performance_mode == wanted.performance_mode && a.gpu_profile == wanted.gpu_profile;
}

// The tests go from memory to process to network, so a differing launch costs no health request.
// Lock and port failures are errors, while a mismatch, a dead child or a failed health check gives
// an empty answer, and the caller goes on to a normal load.
boost::asio::awaitable<Result<std::optional<std::string>>> reuse_running_engine(
    std::shared_ptr<core::RuntimeState> state_ptr, LoadedModelRequest identity,
    std::string request_id) {
  core::RuntimeState& state = *state_ptr;
  using Answer = Result<std::optional<std::string>>;
  auto loaded = state.loaded_model.get();
  if (!loaded) {
    co_return fail("Loaded model lock failed");
  }
  if (!same_launch_config(*loaded, identity)) {
    co_return Answer{};
  }
  auto alive = state.llama_child.with([](std::optional<core::ChildProcessSlot>& slot) {
    return core::holds_running_child(slot).value_or(true);  // a failed query counts as running
  });
  if (!alive) {
    co_return fail("Runtime process lock failed");
  }
  if (!*alive) {
    co_return Answer{};
  }
  auto port = state.engine_port.read();
  if (!port) {
    co_return fail(port.error());
  }
  // A running process may still be unable to answer, so the engine must also return a status from
  // 200 to 299 within three seconds.
  HttpRequest probe{.url = fmt::format("http://127.0.0.1:{}/health", *port),
                    .timeout = std::chrono::seconds{3}};
  auto health = co_await state.http->request(std::move(probe));
  if (!health || health->status < 200 || health->status > 299) {
    co_return Answer{};
  }
  auto text = fmt::format(
      "Already loaded: reusing the active GGUF and cached runtime on port {}; no disk reload or "
      "download.",
      *port);
  core::emit_runtime_progress(state, "Reusing running model", 100, text);
  core::push_inference_event(
      state, core::InferenceLogEntry(request_id, core::LogLevel::success, "model_reused", text));
  co_return std::optional(std::move(text));
}

// Must run before the current engine is unloaded, because several refusal texts tell the user that
// the running model was not interrupted. `identity.gpu_profile` and `choice.profile` have to
// agree: the headroom check reads the first, the hybrid, cooling and thermal checks the second.
boost::asio::awaitable<Result<LoadFacts>> check_load_gates(
    std::shared_ptr<core::RuntimeState> state_ptr, LoadedModelRequest identity,
    LoadGpuChoice choice) {
  core::RuntimeState& state = *state_ptr;
  if (auto parallel = check_parallel_change(state, identity); !parallel) {
    co_return fail(parallel.error());
  }
  core::emit_runtime_progress(
      state, "Reading saved GGUF", 2,
      fmt::format("Validating local model {} (no download)", identity.model_path));
  // A failed memory query passes empty rows to the cooling check instead of ending the load. The
  // headroom and hybrid checks, in contrast, return that failure.
  if (choice.profile == "single" || choice.profile == "hybrid") {
    const auto rows = (co_await memory_rows(state)).value_or(MemoryRows{});
    if (p100_cooling_unverified(choice.config, rows)) {
      co_return fail(
          "Tesla P100 cooling has not been verified. Install the P100 blower and enable Cooling "
          "Verified in GPU Manager, or choose CPU + RAM for now.");
    }
  }
  const auto model = core::path_from_utf8(identity.model_path);
  // The size found here feeds the headroom check and is returned in the facts, so validation has
  // to come before both.
  auto bytes = validate_gguf_model(model);
  if (!bytes) {
    co_return fail(bytes.error());
  }
  if (auto headroom = co_await check_nemotron_headroom(state, identity, *bytes); !headroom) {
    co_return fail(headroom.error());
  }
  auto draft = validate_draft_settings(model, {.enabled = identity.speculative_decoding,
                                               .mode = identity.speculative_mode,
                                               .draft_model_path = identity.draft_model_path,
                                               .draft_tokens = identity.draft_tokens});
  if (!draft) {
    co_return fail(draft.error());
  }
  // Depends on the validated draft, since only that tells whether an MTP sidecar is involved and
  // an engine is needed.
  if (auto mtp = co_await check_mtp_sidecar_runtime(state, *draft); !mtp) {
    co_return fail(mtp.error());
  }
  auto record = model_file_info(model);
  if (!record) {
    co_return fail(record.error());
  }
  if (auto hybrid = co_await check_hybrid(state, choice.profile); !hybrid) {
    co_return fail(hybrid.error());
  }
  // Read after the awaited checks, so the decision uses the thermal state as it stands when they
  // have finished.
  if (auto thermal = check_thermal_admission(state, choice); !thermal) {
    co_return fail(thermal.error());
  }
  co_return LoadFacts{.model_bytes = *bytes, .draft = std::move(*draft), .model = *record};
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop

#include "engines/moktal/moktal_candidate.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/queue/request_queue.h"
#include "base/blocking_call.h"
#include "base/http_client/http_client.h"
#include "catalog/moktal/pinned_moktal.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/load/active_engine_slot_count.h"
#include "engine/process/engine_stop.h"
#include "engine/process/orphan_cleanup_task.h"
#include "engine/process/staged_moktal_serve.h"
#include "engines/moktal/moktal_candidate_artifacts.h"
#include "engines/moktal/moktal_candidate_record.h"
#include "engines/moktal/moktal_install_dirs.h"
#include "engines/moktal/moktal_launch.h"
#include "gpu/gpu_telemetry_query.h"
#include "platform/files/known_folders.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engines {

namespace {

namespace fs = std::filesystem;
using Slot = std::optional<core::ChildProcessSlot>;

constexpr std::string_view kRaced =
    "Candidate engine handle was cleared during startup (unload raced the load).";
constexpr std::string_view kSlotLockFailed = "Runtime process lock failed";
constexpr std::string_view kP100Name = "Tesla P100";
constexpr std::uint64_t kRequiredFreeMib = 14'336;
constexpr std::uint16_t kFallbackEnginePort = 11'436;
// A model list is a few hundred bytes; a larger answer counts as a failed probe.
constexpr std::size_t kMaxModelListBytes = 1 << 20;

std::string display(const fs::path& path) { return core::path_to_utf8_lossy(path); }

// What the start launches, found before anything is stopped.
struct CandidateFiles {
  fs::path model_file;
  fs::path program;
  fs::path models_root;  // where the orphan reclaim looks for staged engines
};

Result<void> require_idle(const core::RuntimeState& state) {
  const std::uint64_t slots = engine::active_engine_slot_count(state);
  const api::QueueSnapshot queue =
      state.request_queue ? state.request_queue->snapshot(slots) : api::QueueSnapshot{};
  if (queue.active != 0 || queue.pending != 0 || queue.admission_paused ||
      state.active_requests.load() != 0) {
    return fail("Vellumo is busy handling requests; wait until idle, then load the candidate.");
  }
  return {};
}

// A poisoned configuration lock counts as another mode.
bool brambledex_selected(const core::RuntimeState& state) {
  return state.backend_config
      .read([](const core::BackendConfig& config) {
        return config.mode == core::BackendMode::brambledex;
      })
      .value_or(false);
}

// The artifact check and the staged engine's search, from the installation settings. Blocking.
Result<CandidateFiles> find_candidate_files() {
  const MoktalInstallDirs dirs = load_moktal_install_dirs();
  auto model_file = check_moktal_candidate_artifacts(dirs);
  if (!model_file) return fail(std::move(model_file.error()));
  auto program = engine::find_staged_moktal_serve(dirs.models_root);
  if (!program) {
    return fail("Staged moktal-serve.exe not found under " + display(dirs.models_root) +
                "\\moktal-all-*");
  }
  return CandidateFiles{.model_file = std::move(*model_file),
                        .program = std::move(*program),
                        .models_root = dirs.models_root};
}

// The first Tesla P100 row decides; a failed query counts as no row.
Result<void> require_free_vram(const Result<std::vector<gpu::GpuTelemetry>>& rows) {
  std::optional<std::uint64_t> free_mib;
  if (rows) {
    for (const gpu::GpuTelemetry& row : *rows) {
      if (row.name.find(kP100Name) != std::string::npos) {
        free_mib = row.memory_free_mib;
        break;
      }
    }
  }
  if (free_mib && *free_mib >= kRequiredFreeMib) return {};
  return fail(fmt::format(
      "Not enough free VRAM after unloading the current engine ({} MiB free, need >= 14336 "
      "MiB). Close other GPU apps and retry.",
      free_mib ? std::to_string(*free_mib) : std::string("None")));
}

// The log created anew in its folder, so that a file that cannot be written is told apart from
// an engine that cannot start. Blocking.
Result<void> create_log(const fs::path& log) {
  std::error_code error;
  fs::create_directories(log.parent_path(), error);
  if (error) return fail("Cannot create log dir: " + error.message());
  std::ofstream created(log, std::ios::binary | std::ios::trunc);
  if (!created) {
    return fail("Cannot create candidate engine log: " + std::generic_category().message(errno));
  }
  return {};
}

// Kills and reaps an engine this start does not keep. Blocking.
void discard_engine(std::unique_ptr<platform::Child> engine) {
  if (!engine) return;
  (void)engine->kill();
  (void)engine->wait();
}

// Creates the log, spawns the engine and registers it in the slot, under the slot lock and only
// while the engine epoch is still `epoch`. Answers the engine's process id. Blocking.
Result<std::uint32_t> launch_engine(core::RuntimeState& state, const platform::ProcessSpec& spec,
                                    std::uint64_t epoch) {
  if (auto created = create_log(spec.stdout_file); !created) return fail(created.error());
  auto spawned = platform::spawn_process(spec);
  if (!spawned) return fail("Cannot start moktal-serve: " + spawned.error());
  std::unique_ptr<platform::Child> engine = std::move(*spawned);
  const std::uint32_t pid = engine->pid();
  const auto registered = state.llama_child.with([&](Slot& slot) {
    if (state.runtime_change_counter.load() != epoch) return false;
    slot = core::ChildProcessSlot{std::move(engine)};
    return true;
  });
  if (!registered || !*registered) {
    discard_engine(std::move(engine));
    return fail(std::string(registered ? kRaced : kSlotLockFailed));
  }
  return pid;
}

// Whether engine `pid` still runs in the slot; the lock is held for the question only.
Result<void> check_engine_alive(core::RuntimeState& state, std::uint32_t pid,
                                const std::string& log) {
  auto alive = state.llama_child.with([&](Slot& slot) -> Result<void> {
    if (!slot || !slot->process || slot->process->pid() != pid) return fail(std::string(kRaced));
    const auto exited = slot->process->try_wait();
    if (!exited) return fail("Cannot inspect candidate PID: " + exited.error());
    if (*exited) {
      return fail(fmt::format("Candidate engine exited during startup ({}); see {}",
                              platform::describe_exit(**exited), log));
    }
    return {};
  });
  if (!alive) return fail(std::string(kSlotLockFailed));
  return std::move(*alive);
}

// Runs `record` under the slot lock while the epoch is unchanged and the slot still holds
// engine `pid`: an unload either raises the epoch first or stops the engine after the records
// and clears them. Otherwise the engine, when the slot still holds it, is taken out, killed and
// reaped. Blocking.
Result<void> record_if_engine_kept(core::RuntimeState& state, std::uint32_t pid,
                                   std::uint64_t epoch, const std::function<void()>& record) {
  std::unique_ptr<platform::Child> dropped;
  const auto kept = state.llama_child.with([&](Slot& slot) {
    const bool ours = slot && slot->process && slot->process->pid() == pid;
    if (ours && state.runtime_change_counter.load() == epoch) {
      record();
      return true;
    }
    if (ours) {
      dropped = std::move(slot->process);
      slot.reset();
    }
    return false;
  });
  if (kept && *kept) return {};
  discard_engine(std::move(dropped));
  return fail(std::string(kept ? kRaced : kSlotLockFailed));
}

boost::asio::awaitable<void> pause(std::chrono::milliseconds length) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, length);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// One readiness probe: a 2xx model list that names the candidate.
boost::asio::awaitable<bool> lists_candidate(HttpClient& client, std::uint16_t port,
                                             const Timing& timing) {
  HttpRequest probe{.url = fmt::format("http://127.0.0.1:{}/v1/models", port),
                    .timeout = timing.moktal_ready_probe,
                    .max_body_bytes = kMaxModelListBytes};
  const auto answer = co_await client.request(std::move(probe));
  co_return answer&& is_success_status(answer->status) &&
      answer->body.find(catalog::kMoktalCandidateModelId) != std::string::npos;
}

// Probes engine `pid` on `port` until it lists the candidate (true) or the deadline has passed
// (false); the deadline is tested before each pass only.
boost::asio::awaitable<Result<bool>> await_ready(core::RuntimeState& state, std::uint32_t pid,
                                                 std::uint16_t port, const std::string& log,
                                                 const Timing& timing) {
  auto client = HttpClient::create(co_await boost::asio::this_coro::executor,
                                   HttpClientOptions{.connect_timeout = timing.moktal_ready_probe});
  if (!client) co_return fail("Cannot build health client: " + client.error());
  const auto deadline = std::chrono::steady_clock::now() + timing.moktal_ready_deadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto alive = check_engine_alive(state, pid, log); !alive) co_return fail(alive.error());
    if (co_await lists_candidate(**client, port, timing)) co_return true;
    co_await pause(timing.moktal_ready_pause);
  }
  co_return false;
}

// Sorted keys, as every object built member by member.
nlohmann::ordered_json loaded_answer(std::uint16_t port, std::uint32_t max_context,
                                     const std::string& log) {
  nlohmann::ordered_json answer;
  answer["context"] = max_context;
  answer["log"] = log;
  answer["modelId"] = catalog::kMoktalCandidateModelId;
  answer["port"] = port;
  answer["status"] = "loaded";
  return answer;
}

// The steps from the artifact check on; the caller holds load_busy.
boost::asio::awaitable<Result<nlohmann::ordered_json>> launch_candidate(core::RuntimeState& state,
                                                                        std::uint32_t max_context,
                                                                        const Timing& timing) {
  const auto files = co_await run_blocking(state.blocking, [] { return find_candidate_files(); });
  if (!files) co_return fail(files.error());
  const std::uint64_t epoch = state.runtime_change_counter.load();
  const auto stop = [&state] { return engine::stop_managed_llama_server(state); };
  const auto stopped = co_await run_blocking(state.blocking, stop);
  if (!stopped) co_return fail(stopped.error());
  if (!*stopped) (void)co_await engine::reclaim_orphan_engines_task(state, files->models_root);
  co_await pause(timing.moktal_stop_settle);
  const auto gpus = co_await gpu::query_gpu_telemetry(state.blocking);
  if (auto vram = require_free_vram(gpus); !vram) co_return fail(vram.error());
  const std::uint16_t port = state.engine_port.read().value_or(kFallbackEnginePort);
  const fs::path log = moktal_candidate_log_path();
  const std::string log_text = display(log);
  const platform::ProcessSpec spec =
      moktal_process_spec(files->program, files->model_file, port, max_context, log);
  const auto pid =
      co_await run_blocking(state.blocking, [&] { return launch_engine(state, spec, epoch); });
  if (!pid) co_return fail(pid.error());
  const engine::LoadedModelRequest request = candidate_request(files->model_file, max_context);
  const auto ready = co_await await_ready(state, *pid, port, log_text, timing);
  if (!ready) co_return fail(ready.error());
  if (!*ready) {
    (void)co_await run_blocking(state.blocking, stop);
    state.model_loaded.store(0, std::memory_order_relaxed);
    co_return fail(fmt::format(
        "Candidate engine did not become ready within 240s; it was stopped. See {}", log_text));
  }
  const auto recorded = co_await run_blocking(state.blocking, [&] {
    return record_if_engine_kept(state, *pid, epoch, [&] {
      record_loaded_candidate(state, files->model_file, request, port);
    });
  });
  if (!recorded) co_return fail(recorded.error());
  co_return loaded_answer(port, max_context, log_text);
}

}  // namespace

boost::asio::awaitable<Result<nlohmann::ordered_json>> start_moktal_candidate(
    std::shared_ptr<core::RuntimeState> state, std::uint32_t max_context, bool load_flag_held,
    Timing timing) {
  if (auto idle = require_idle(*state); !idle) co_return fail(idle.error());
  if (brambledex_selected(*state)) {
    co_return fail(
        "BrambleDex runtime is selected; unload it first, then load the Moktal candidate.");
  }
  const std::optional<core::LoadBusyClaim> claim =
      load_flag_held ? std::nullopt : state->try_claim_load_busy();
  if (!load_flag_held && !claim) {
    co_return fail("Another model load is in progress; wait for it to finish.");
  }
  co_return co_await launch_candidate(*state, max_context, timing);
}

boost::asio::awaitable<Result<void>> start_moktal_candidate_for_request(
    std::shared_ptr<core::RuntimeState> state, std::uint32_t max_context) {
  const auto started = co_await start_moktal_candidate(std::move(state), max_context, false);
  if (!started) co_return fail(started.error());
  co_return Result<void>{};
}

fs::path moktal_candidate_log_path() {
  const fs::path folder =
      platform::local_app_data_dir().value_or(fs::path()) / "ai.ostrafy.vellumo";
  return folder / "moktal-candidate.log";
}

}  // namespace vellumo::engines

#pragma GCC diagnostic pop

#pragma once
// The Moktal candidate engine: moktal-serve.exe started in llama-server's place (the engine
// process slot RuntimeState::llama_child, on the engine port) for the one pinned candidate
// model, and recorded as the loaded model once it lists that model.
//
// Threads: the start runs on the async run time. Its file work (the artifact check, the search
// for the staged engine, the log, the records), the stop of the previous engine, the orphan
// reclaim, nvidia-smi and the spawn run on the blocking pool; no lock is held across an await.
//
// Engine epoch: RuntimeState::runtime_change_counter. The start reads it before it stops the
// previous engine; an unload (or any other stop of the engines) raises it before it stops the
// slot. The start registers its engine only under the slot lock with the epoch unchanged, and
// records the candidate under the slot lock only when the epoch is still unchanged and the slot
// still holds its engine; otherwise it kills and reaps its engine itself and fails as raced.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/timing.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// The two contexts the candidate is started with: the window's normal load (experts in video
// memory) and its long load (experts in host memory).
inline constexpr std::uint32_t kMoktalCandidateContext = 57'344;
inline constexpr std::uint32_t kMoktalCandidateLongContext = 131'072;

// The context a restart of the candidate asks for a saved request of `saved_context` tokens:
// the long one from its size on, the normal one below.
constexpr std::uint32_t moktal_restart_context(std::uint64_t saved_context) {
  return saved_context < kMoktalCandidateLongContext ? kMoktalCandidateContext
                                                     : kMoktalCandidateLongContext;
}

// Replaces the managed engine with the candidate engine at `max_context` tokens and waits until
// it lists the candidate model id; then records it as the loaded model (last-model.json,
// selected-model.txt, the route with the engine port's base URL and the candidate id in memory
// and in backend-route.json, the engine port, the selected and loaded model, the last model
// request, the context window, the model-loaded flag) and remembers the route's model before
// the first candidate start in RuntimeState::moktal_candidate.
// Answers {"context", "log", "modelId", "port", "status": "loaded"}.
// Refusals before anything is stopped: "Vellumo is busy handling requests; wait until idle,
// then load the candidate."; "BrambleDex runtime is selected; unload it first, then load the
// Moktal candidate."; "Another model load is in progress; wait for it to finish." (only when
// `load_flag_held` is false: the start then holds load_busy to its end; with true the caller
// holds it); check_moktal_candidate_artifacts()'s texts; "Staged moktal-serve.exe not found
// under <models root>\moktal-all-*".
// Failures after the previous engine's stop (which leave none of its own engines running, unless
// said): stop_managed_llama_server()'s texts; "Not enough free VRAM after unloading the current
// engine (<n or None> MiB free, need >= 14336 MiB). Close other GPU apps and retry."; "Cannot
// create log dir: <e>"; "Cannot create candidate engine log: <e>"; "Cannot start moktal-serve:
// <e>"; "Runtime process lock failed"; "Cannot build health client: <e>"; "Candidate engine
// handle was cleared during startup (unload raced the load)."; "Cannot inspect candidate PID:
// <e>" and "Candidate engine exited during startup (<exit>); see <log>" (the engine stays in
// the slot for the next stop); "Candidate engine did not become ready within 240s; it was
// stopped. See <log>" (after `timing.moktal_ready_deadline`). A route that cannot be saved is
// told on standard error only.
// REQUIRES: the state has a blocking pool; it outlives the start.
boost::asio::awaitable<Result<nlohmann::ordered_json>> start_moktal_candidate(
    std::shared_ptr<core::RuntimeState> state, std::uint32_t max_context, bool load_flag_held,
    Timing timing = {});

// The same start as the chat pipeline's lazy reload asks it, without holding load_busy: the
// answer object is dropped.
boost::asio::awaitable<Result<void>> start_moktal_candidate_for_request(
    std::shared_ptr<core::RuntimeState> state, std::uint32_t max_context);

// %LOCALAPPDATA%\ai.ostrafy.vellumo\moktal-candidate.log, the engine's standard output and
// error, created anew by each start (the application identifier's folder, not the "Vellumo" data
// folder); relative to the current folder when LOCALAPPDATA is not set. Any thread.
std::filesystem::path moktal_candidate_log_path();

}  // namespace vellumo::engines

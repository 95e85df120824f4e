#include "chat/forwarding/inference_progress.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "chat/forwarding/live_progress.h"
#include "chat/forwarding/progress_tails.h"
#include "chat/intake/last_launch_facts.h"
#include "core/inference_log/inference_log.h"
#include "engine/process/engine_log_path.h"
#include "engines/brambledex_log_path.h"
#include "engines/moktal/moktal_candidate.h"

namespace vellumo::chat {

namespace {

using engine::EngineLogMode;

std::uint64_t elapsed_ms_since(Clock::MonotonicPoint start) {
  const auto elapsed = system_clock().monotonic_now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void copy_sample(const LlamaProgressSample& sample, core::InferenceMetrics& metrics) {
  metrics.prefill_progress_percent = sample.percent;
  metrics.prefill_processed_tokens = sample.processed_tokens;
  metrics.prefill_tokens_per_second = sample.tokens_per_second;
  metrics.prefill_elapsed_ms = sample.elapsed_ms;
  metrics.prefill_eta_seconds = sample.eta_seconds;
}

// A follower from the log's current end; none when its length cannot be read.
std::optional<engine::EngineLogFollower> follow(const std::filesystem::path& path,
                                                EngineLogMode mode) {
  auto follower = engine::follow_engine_log_from_end(path, mode);
  if (!follower) {
    return std::nullopt;
  }
  return std::move(*follower);
}

// The runner's log is one request's only while the runner serves one request at a time.
std::optional<engine::EngineLogFollower> follow_single_slot_runner(const ChatRequest& request) {
  if (request.backend.mode != core::BackendMode::brambledex ||
      request.state->brambledex_batch_slots.load() >= 2) {
    return std::nullopt;
  }
  const auto path = engines::brambledex_log_path();
  return path ? follow(*path, EngineLogMode::native_json_lines) : std::nullopt;
}

// The streaming follower: the single-slot runner's log, else the Moktal engine's, else a copy
// of the request's fresh llama-server tail, given only when that tail is open (it starts where
// a new follower would: the log's end).
std::optional<engine::EngineLogFollower> follow_for_stream(
    const ChatRequest& request, const std::optional<LlamaLogProgress>& llama_tail) {
  if (auto runner = follow_single_slot_runner(request)) {
    return runner;
  }
  if (is_managed_engine_mode(request.backend.mode.kind()) &&
      moktal_engine_selected(*request.state)) {
    return follow(engines::moktal_candidate_log_path(), EngineLogMode::moktal_text_lines);
  }
  if (llama_tail) {
    return llama_tail->follower;
  }
  return std::nullopt;
}

struct ProgressLine {
  const char* stage;
  std::string message;
};

// The BrambleDex runner's figures since the last update, copied into `metrics`.
ProgressLine runner_progress(engine::EngineLogFollower& follower,
                             core::InferenceMetrics& metrics) {
  (void)engine::parse_engine_live_metrics(follower);  // unread lines wait for the next update
  const engine::EngineLiveMetrics& live = follower.metrics;
  apply_brambledex_progress(metrics, live);
  if (live.decode) {
    return {"generation", live_generation_text(*live.decode)};
  }
  engine::PrefillProgress prefill;
  if (live.prefill) {
    prefill = *live.prefill;
    copy_live_prefill(live, metrics);
  }
  return {"prefill", fmt::format("Engine prefill {:.0f}%: {} tokens ready", prefill.percent,
                                 prefill.processed_tokens) +
                         rate_suffix(prefill.tokens_per_second)};
}

// The llama-server tail's sample, copied into `metrics`.
ProgressLine llama_progress(LlamaLogProgress& tail, std::uint64_t elapsed,
                            core::InferenceMetrics& metrics) {
  read_llama_log_progress(tail);
  if (tail.sample) {
    copy_sample(*tail.sample, metrics);
  }
  return {"prefill", nonstream_progress_text(tail.sample, tail.prefill_finished, elapsed)};
}

// The watcher's view of the request.
engines::Fenn4ProgressRequest fenn4_request(const ChatRequest& request) {
  return {.backend = request.backend,
          .request_id = request.request_id,
          .model = request.model,
          .stream = request.stream,
          .context_window = request.context_window,
          .output_limit = request.requested_output_limit,
          .start = request.start};
}

}  // namespace

ProgressTracker ProgressTracker::open(const ChatRequest& request,
                                      boost::asio::any_io_executor executor) {
  auto state = std::make_unique<State>();
  if (auto watch = engines::start_fenn4_progress(request.state, fenn4_request(request),
                                                 std::move(executor), request.timing)) {
    state->fenn4_watch.emplace(std::move(*watch));
  }
  // The engine's log mixes the lines of every request it serves; only a request that runs
  // alone can tell its own progress from the log.
  if (request.state->active_requests.load() != 1) {
    return ProgressTracker(std::move(state));
  }
  if (is_managed_engine_mode(request.backend.mode.kind())) {
    if (const auto log = engine::engine_log_path()) {
      state->request_tail = open_llama_log_progress(*log);
    }
  }
  state->follower = request.stream ? follow_for_stream(request, state->request_tail)
                                   : follow_single_slot_runner(request);
  return ProgressTracker(std::move(state));
}

ProgressTracker::ProgressTracker(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProgressTracker::ProgressTracker(ProgressTracker&&) noexcept = default;
ProgressTracker& ProgressTracker::operator=(ProgressTracker&&) noexcept = default;
ProgressTracker::~ProgressTracker() = default;

bool ProgressTracker::has_source() const {
  return state_ && (state_->request_tail || state_->follower);
}

void ProgressTracker::reopen_runner_tail(const ChatRequest& request) {
  if (state_ && state_->follower &&
      state_->follower->mode == EngineLogMode::native_json_lines) {
    state_->follower = follow_single_slot_runner(request);
  }
}

void ProgressTracker::end_watcher() {
  if (state_) {
    state_->fenn4_watch.reset();
  }
}

void ProgressTracker::update_request_progress(const ChatRequest& request,
                                              core::InferenceMetrics& metrics) {
  const std::uint64_t elapsed = elapsed_ms_since(request.start);
  const bool alone = request.state->active_requests.load() == 1;
  ProgressLine line{"prefill", nonstream_progress_text(std::nullopt, false, elapsed)};
  if (alone && request.backend.mode == core::BackendMode::brambledex && state_->follower) {
    line = runner_progress(*state_->follower, metrics);
  } else if (alone && state_->request_tail) {
    line = llama_progress(*state_->request_tail, elapsed, metrics);
  }
  core::InferenceLogEntry entry(request.request_id, core::LogLevel::running, line.stage,
                                line.message);
  entry.model = request.model;
  entry.stream = request.stream;
  entry.elapsed_ms = elapsed;
  entry.context_window = request.context_window;
  entry.metrics = metrics;
  core::push_inference_event(*request.state, std::move(entry));
}

}  // namespace vellumo::chat

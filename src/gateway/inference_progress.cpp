/*
 * Gives a request at most one engine log source when its tracker opens, and turns what the
 * non-streaming source yields into running log entries. A streaming request gets a follower, kept
 * in the State for the code that relays the answer; any other gets a tail that
 * update_request_progress reads at each call. A request that finds no source still gets its
 * entries, with the elapsed time alone.
 */
#include "gateway/inference_progress.h"

#include <chrono>
#include <utility>

#include "core/inference_log.h"
#include "engine/engine_log_path.h"
#include "gateway/progress_tails.h"

namespace vellumo::gateway {

namespace {

bool is_managed_engine_mode(const std::string& mode) { return mode == "local" || mode == "tandrel2"; }

std::uint64_t elapsed_ms_since(Clock::MonotonicPoint start) {
  const auto elapsed = system_clock().monotonic_now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A zero or negative difference gives 0, so the cast to unsigned cannot wrap into a huge figure.
  // Fractions are cut off: 1.9 ms counts as 1.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void copy_sample(const LlamaProgressSample& sample, core::InferenceMetrics& metrics) {
  metrics.prefill_progress_percent = sample.percent;
  metrics.prefill_processed_tokens = sample.processed_tokens;
  metrics.prefill_tokens_per_second = sample.tokens_per_second;
  metrics.prefill_elapsed_ms = sample.elapsed_ms;
  metrics.prefill_eta_seconds = sample.eta_seconds;
}

}  // namespace

ProgressTracker ProgressTracker::open(const ChatRequest& request) {
  auto state = std::make_unique<State>();
  // The engine's log mixes the lines of every request it serves; only a request that runs
  // alone can tell its own progress from the log.
  const bool alone = request.state->active_requests.load() == 1;
  if (alone && is_managed_engine_mode(request.backend.mode)) {
    const auto path = engine::engine_log_path();
    if (request.stream) {
      auto follower = engine::follow_engine_log_from_end(path, engine::EngineLogMode::llama_server_lines);
      // A follower that cannot be opened only leaves the tracker without a source; the request
      // goes on.
      if (follower) {
        state->stream_follower = std::move(*follower);
      }
    } else {
      state->request_tail = open_llama_log_progress(path);
    }
  }
  return ProgressTracker(std::move(state));
}

ProgressTracker::ProgressTracker(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProgressTracker::ProgressTracker(ProgressTracker&&) noexcept = default;
ProgressTracker& ProgressTracker::operator=(ProgressTracker&&) noexcept = default;
ProgressTracker::~ProgressTracker() = default;

// Also false for a tracker that was moved from, whose state_ is null.
bool ProgressTracker::has_source() const {
  return state_ && (state_->request_tail || state_->stream_follower);
}

void ProgressTracker::update_request_progress(const ChatRequest& request,
                                              core::InferenceMetrics& metrics) {
  std::optional<LlamaProgressSample> sample;
  bool prefill_finished = false;
  auto& tail = state_->request_tail;
  // The count is checked again at each call, since another request may have arrived after open.
  // The tail is kept meanwhile, so reading resumes once this request is alone again.
  if (tail && request.state->active_requests.load() == 1) {
    read_llama_log_progress(*tail);
    sample = tail->sample;
    prefill_finished = tail->prefill_finished;
  }
  // Without a sample the figures of an earlier call stay in metrics and go out again with this
  // entry.
  if (sample) {
    copy_sample(*sample, metrics);
  }
  // Taken once, so that the message text and the entry's elapsed_ms agree.
  const std::uint64_t elapsed = elapsed_ms_since(request.start);
  core::InferenceLogEntry entry(request.request_id, core::LogLevel::running, "prefill",
                                nonstream_progress_text(sample, prefill_finished, elapsed));
  entry.model = request.model;
  entry.stream = request.stream;
  entry.elapsed_ms = elapsed;
  entry.context_window = request.context_window;
  entry.metrics = metrics;
  core::push_inference_event(*request.state, std::move(entry));
}

}  // namespace vellumo::gateway

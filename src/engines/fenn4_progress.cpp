/*
 * Follows one request on the Fenn4 engine by polling its metrics address and pushing running
 * entries to the inference log. start_fenn4_progress checks the backend, then spawns the polling
 * coroutine on a strand and returns the handle that aborts it. Each tick goes through poll_once,
 * which fetches and unpacks the answer, and take_answer, which decides whether the figures belong
 * to this request and are worth a report. The Watcher carries the state between ticks and is
 * touched by that coroutine alone, so it needs no lock.
 */
#include "engines/fenn4_progress.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

#include "base/json_strict.h"
#include "base/log.h"
#include "base/saturating.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "engines/fenn4_metrics.h"

namespace vellumo::engines {

namespace asio = boost::asio;

namespace {

// 2^64 is exact as a double, whereas the largest uint64 is not and would round up to it.
// Converting a double this large to uint64 is undefined, so the conversions below compare against
// it with >=.
constexpr double kTwoTo64 = 18446744073709551616.0;

// Slack for the engine's own clock when telling this request's figures from an earlier one's.
constexpr double kElapsedSlackSeconds = 2.0;

// What was last reported; an unchanged snapshot is not repeated before fenn4_progress_repeat.
struct Snapshot {
  bool generating = false;
  std::optional<std::uint64_t> prompt_read;
  std::optional<std::uint64_t> prompt_total;
  std::uint64_t generated = 0;

  bool operator==(const Snapshot&) const = default;
};

// Lives in the frame of poll_fenn4_progress, which takes it by value; the references handed to
// poll_once and take_answer stay valid across their awaits for that reason.
struct Watcher {
  std::shared_ptr<core::RuntimeState> state;
  Fenn4ProgressRequest request;
  std::string metrics_url;
  Timing timing;
  // Tells an engine that has not yet begun this request from one that has finished it, since both
  // answer "idle".
  bool seen_activity = false;
  std::optional<Snapshot> reported;
  Clock::MonotonicPoint reported_at;
};

// "<scheme>://<authority>/metrics" of a loopback http base URL without credentials.
std::optional<std::string> metrics_url_of(const core::BackendConfig& backend) {
  if (backend.mode != core::BackendMode::fenn4) {
    return std::nullopt;
  }
  const auto url = boost::urls::parse_uri(backend.base_url);
  if (!url || url->scheme() != "http" || url->has_userinfo() ||
      (url->encoded_host() != "127.0.0.1" && url->encoded_host() != "localhost")) {
    return std::nullopt;
  }
  return "http://" + std::string(url->encoded_host_and_port()) + "/metrics";
}

double age_seconds(const Fenn4ProgressRequest& request) {
  return std::chrono::duration<double>(system_clock().monotonic_now() - request.start).count();
}

std::uint64_t truncated_ms(double seconds) {
  const double ms = seconds * 1000.0;
  // Written as a negation so that NaN also gives 0. Fractions are cut off: 1.2345 s becomes 1234
  // ms.
  if (!(ms > 0)) {
    return 0;
  }
  return ms >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max()
                        : static_cast<std::uint64_t>(ms);
}

std::optional<std::uint64_t> eta_seconds(const Fenn4Metrics& metrics) {
  if (!metrics.prompt_read || !metrics.prefill_rate) {
    return std::nullopt;
  }
  // The parser sets prompt_read only beside a prompt_total that is at least as large, so the total
  // needs no check here and the difference cannot wrap. With 4000 of 12000 tokens read at 900 per
  // second, 8000 / 900 = 8.9 is rounded up to 9 seconds.
  const double left = static_cast<double>(*metrics.prompt_total - *metrics.prompt_read);
  const double eta = std::ceil(left / *metrics.prefill_rate);
  if (!std::isfinite(eta) || eta < 0 || eta >= kTwoTo64) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(eta);
}

void fill_generation(const Fenn4Metrics& metrics, core::InferenceLogEntry& entry) {
  entry.stage = "generation";
  entry.message = fmt::format("Fenn4 generating - {} measured output tokens", metrics.generated);
  entry.metrics.completion_tokens = metrics.generated;
  if (metrics.prompt_total) {
    entry.metrics.total_tokens = saturating_add(*metrics.prompt_total, metrics.generated);
  }
  entry.metrics.completion_tokens_per_second = metrics.generation_rate;
}

void fill_prefill(const Fenn4Metrics& metrics, core::InferenceLogEntry& entry) {
  entry.stage = "prefill";
  if (metrics.prompt_read) {
    // The parser keeps prompt_total only when it is above 0, so this never divides by zero; 3000
    // of 12000 tokens gives 25.0%.
    const double percent = static_cast<double>(*metrics.prompt_read) * 100.0 /
                           static_cast<double>(*metrics.prompt_total);
    entry.message = fmt::format("Fenn4 prefill {:.1f}% - {}/{} prompt tokens", percent,
                                *metrics.prompt_read, *metrics.prompt_total);
    entry.metrics.prefill_progress_percent = percent;
    entry.metrics.prefill_processed_tokens = metrics.prompt_read;
  } else {
    entry.message = "Fenn4 prefill - awaiting first measured prompt chunk";
  }
  entry.metrics.prefill_tokens_per_second = metrics.prefill_rate;
  entry.metrics.prefill_elapsed_ms = truncated_ms(metrics.elapsed_seconds.value_or(0));
  entry.metrics.prefill_eta_seconds = eta_seconds(metrics);
}

void report(const Watcher& watcher, const Fenn4Metrics& metrics) {
  const Fenn4ProgressRequest& request = watcher.request;
  core::InferenceLogEntry entry(request.request_id, core::LogLevel::running, "", "");
  entry.model = request.model;
  entry.stream = request.stream;
  entry.elapsed_ms = truncated_ms(age_seconds(request));
  entry.context_window = request.context_window;
  entry.metrics.prompt_tokens = metrics.prompt_total;
  entry.metrics.max_output_tokens = request.output_limit ? request.output_limit
                                                         : metrics.max_tokens;
  if (metrics.generating) {
    fill_generation(metrics, entry);
  } else {
    fill_prefill(metrics, entry);
  }
  core::push_inference_event(*watcher.state, std::move(entry));
}

// The counters are matched to a request by age alone, so with a second request in flight they
// could describe either one.
bool alone(const Watcher& watcher) { return watcher.state->active_requests.load() == 1; }

enum class Poll { next_tick, end };

// One answer of the engine: reported when it is about this request and has changed (or has
// not been repeated for a while).
Poll take_answer(Watcher& watcher, const nlohmann::json& live) {
  // Idle is handled before the age test below, which would otherwise turn away an idle answer
  // without "elapsed_s" and keep the watcher polling after the work is done. The object check
  // comes first because value() throws on other types.
  if (live.is_object() && live.value("state", nlohmann::json()) == "idle") {
    return watcher.seen_activity ? Poll::end : Poll::next_tick;
  }
  const auto metrics = parse_fenn4_metrics(live);
  // An engine age well above the request's own belongs to earlier work. For a request 5 s old, 6.5
  // s passes because the limit is 7 s, while 40 s is ignored. An answer without a usable age
  // cannot be matched and is skipped as well.
  if (!metrics || !metrics->elapsed_seconds || !std::isfinite(*metrics->elapsed_seconds) ||
      *metrics->elapsed_seconds < 0 ||
      *metrics->elapsed_seconds > age_seconds(watcher.request) + kElapsedSlackSeconds) {
    return Poll::next_tick;
  }
  // Asked again because another request may have started while the HTTP answer was awaited.
  if (!alone(watcher)) {
    return Poll::end;
  }
  watcher.seen_activity = true;
  const Snapshot snapshot{metrics->generating, metrics->prompt_read, metrics->prompt_total,
                          metrics->generated};
  const auto now = system_clock().monotonic_now();
  // An empty `reported` equals no snapshot, so the first matching answer is reported at once.
  // Rates and elapsed time are not part of the comparison; a change in them alone waits for the
  // repeat interval.
  if (watcher.reported == snapshot &&
      now - watcher.reported_at < watcher.timing.fenn4_progress_repeat) {
    return Poll::next_tick;
  }
  watcher.reported = snapshot;
  watcher.reported_at = now;
  report(watcher, *metrics);
  return Poll::next_tick;
}

asio::awaitable<Poll> poll_once(Watcher& watcher) {
  if (!alone(watcher)) {
    co_return Poll::end;
  }
  HttpRequest get{.url = watcher.metrics_url, .timeout = watcher.timing.fenn4_metrics_timeout};
  const auto answer = co_await watcher.state->http->request(std::move(get));
  if (!answer) {
    co_return Poll::next_tick;
  }
  const auto body = parse_strict(answer->body);
  if (!body || !body->is_object() || !body->contains("live")) {
    co_return Poll::next_tick;
  }
  co_return take_answer(watcher, body->at("live"));
}

asio::awaitable<void> poll_fenn4_progress(Watcher watcher) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto interval = watcher.timing.fenn4_progress_poll;
  auto tick = std::chrono::steady_clock::now() + interval;
  watcher.reported_at = system_clock().monotonic_now();
  for (;;) {
    timer.expires_at(tick);
    co_await timer.async_wait(asio::use_awaitable);
    if (co_await poll_once(watcher) == Poll::end) {
      co_return;
    }
    // A tick that fell due while the poll ran is skipped; the grid stays.
    const auto now = std::chrono::steady_clock::now();
    // Ticks stay on multiples of the interval from the start. With 500 ms, a poll due at 1000 that
    // ends at 1700 is followed by one at 2000, not 2200. The interval must be above zero, or this
    // loop would not end.
    while (tick <= now) {
      tick += interval;
    }
  }
}

// An abort is the watcher's normal end; anything else is worth a line on stderr.
void report_failure(std::exception_ptr failure) {
  // A null pointer means the coroutine returned normally.
  if (!failure) {
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::operation_aborted) {
      log_error("Fenn4 progress watcher failed: {}", error.what());
    }
  } catch (const std::exception& error) {
    log_error("Fenn4 progress watcher failed: {}", error.what());
  } catch (...) {
    log_error("Fenn4 progress watcher failed");
  }
}

}  // namespace

// `executor` must be the strand the task was spawned on, because the destructor relies on it to
// keep the abort from running beside the task.
Fenn4ProgressWatch::Fenn4ProgressWatch(asio::any_io_executor executor,
                                       std::shared_ptr<asio::cancellation_signal> abort)
    : executor_(std::move(executor)), abort_(std::move(abort)) {}

Fenn4ProgressWatch::~Fenn4ProgressWatch() {
  if (!abort_) {
    return;  // moved from
  }
  // A cancellation signal may not be emitted while the task is using its slot on another thread,
  // so the emit is queued on the strand. The lambda takes over the pointer, which keeps the signal
  // alive after this object is gone.
  asio::post(executor_,
             [abort = std::move(abort_)] { abort->emit(asio::cancellation_type::terminal); });
}

// The caller has to keep the returned handle for as long as it wants progress, since dropping it
// aborts the task.
std::optional<Fenn4ProgressWatch> start_fenn4_progress(std::shared_ptr<core::RuntimeState> state,
                                                       Fenn4ProgressRequest request,
                                                       asio::any_io_executor executor,
                                                       const Timing& timing) {
  auto url = metrics_url_of(request.backend);
  if (!url) {
    return std::nullopt;
  }
  // Copies of this executor refer to the same strand, so the task and the handle's posted abort
  // cannot overlap.
  asio::any_io_executor strand = asio::make_strand(executor);
  auto abort = std::make_shared<asio::cancellation_signal>();
  Watcher watcher{.state = std::move(state),
                  .request = std::move(request),
                  .metrics_url = std::move(*url),
                  .timing = timing};
  // The completion handler keeps the signal alive as long as the slot bound to the task.
  asio::co_spawn(strand, poll_fenn4_progress(std::move(watcher)),
                 asio::bind_cancellation_slot(
                     abort->slot(), [abort](std::exception_ptr failure) { report_failure(failure); }));
  return Fenn4ProgressWatch(std::move(strand), std::move(abort));
}

}  // namespace vellumo::engines

/*
 * Serves a pull-driven stream through next(). Before release, next() loops over two waits, one on
 * a running attempt and one on the engine, both raced against the same keep-alive deadline. Engine
 * chunks go through judge(), which feeds the scan state and the held buffer, then releases,
 * retries, fails or keeps waiting. After release, forward() hands items on without scanning. Until
 * release or finish, either `pending_` or `inner_` is set but not both, and next() relies on that
 * to choose its wait.
 */
#include "context/echo_guard/archive_echo_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include "base/saturating.h"
#include "base/utf8.h"
#include "chat/archive_continuation_error.h"
#include "context/echo_guard/archive_echo_probe.h"
#include "context/echo_guard/archive_echo_scanner.h"

namespace vellumo::context {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Instant = std::chrono::steady_clock::time_point;
using ChunkResult = Result<std::optional<std::string>>;
using AttemptResult = Result<ArchiveRetryResponse>;

constexpr std::string_view kEngineFailed = "Native engine failed before verified completion.";

// A continuation attempt running on a task of its own, so that the stream can race its end
// against the keep-alive deadline without losing it. Dropping it cancels the attempt.
class PendingAttempt {
 public:
  // The task holds its own reference to Shared, so the channel and the signal stay valid when this
  // object is destroyed while the attempt is still unwinding.
  PendingAttempt(const asio::any_io_executor& executor, asio::awaitable<AttemptResult> attempt)
      : shared_(std::make_shared<Shared>(executor)) {
    asio::co_spawn(executor, run(shared_, std::move(attempt)),
                   asio::bind_cancellation_slot(shared_->stop.slot(), asio::detached));
  }
  ~PendingAttempt() {
    shared_->stop.emit(asio::cancellation_type::terminal);
    shared_->done.close();
  }
  PendingAttempt(const PendingAttempt&) = delete;
  PendingAttempt& operator=(const PendingAttempt&) = delete;

  // The attempt's result; a cancelled await loses nothing.
  asio::awaitable<AttemptResult> result() {
    auto [error, result] =
        co_await shared_->done.async_receive(asio::as_tuple(asio::use_awaitable));
    // Throws so that a receive cancelled by the timer counts as a failed branch of `||`, not as a
    // result; past this line `result` holds a value.
    if (error) throw boost::system::system_error(error);
    co_return std::move(*result);
  }

 private:
  struct Shared {
    // Capacity 1 lets the send finish with no receiver waiting, so a result that arrives between
    // two awaits stays in the channel until the next result() call.
    explicit Shared(const asio::any_io_executor& executor) : done(executor, 1) {}
    // The value is optional only because a channel's values must be default-constructible.
    asio::experimental::channel<void(boost::system::error_code, std::optional<AttemptResult>)> done;
    asio::cancellation_signal stop;
  };

  static asio::awaitable<void> run(std::shared_ptr<Shared> shared,
                                   asio::awaitable<AttemptResult> attempt) {
    AttemptResult result = co_await std::move(attempt);
    co_await shared->done.async_send(boost::system::error_code{},
                                     std::optional<AttemptResult>(std::move(result)),
                                     asio::as_tuple(asio::use_awaitable));
  }

  std::shared_ptr<Shared> shared_;
};

class GuardedStream {
 public:
  // The candidates move into a deque because they are taken from the front. `executor` is moved
  // from, so the reader is built from `executor_`, which has to stay declared before `inner_`.
  GuardedStream(HttpStream body, std::vector<ContinuationCandidate> candidates,
                ContinuationStart start, std::shared_ptr<ContinuationStatus> status,
                bool multi_slot_native, asio::any_io_executor executor, ArchiveEchoTiming timing)
      : candidates_(std::make_move_iterator(candidates.begin()),
                    std::make_move_iterator(candidates.end())),
        start_(std::move(start)),
        status_(std::move(status)),
        multi_slot_native_(multi_slot_native),
        executor_(std::move(executor)),
        timing_(timing),
        keep_alive_(std::chrono::steady_clock::now() + timing.keep_alive),
        inner_(std::make_unique<chat::UpstreamReader>(executor_, std::move(body))) {}

  asio::awaitable<ChunkResult> next() {
    for (;;) {
      if (finished_) co_return std::optional<std::string>{};
      if (released_) co_return co_await forward();
      // Checked before each wait, so steady but undecided engine traffic cannot starve the
      // keep-alive. The deadline restarts from the current time: at a 2 s interval, a reader that
      // returns after 7 s gets one comment and the next is due at 9 s, without a burst to catch
      // up.
      if (std::chrono::steady_clock::now() >= keep_alive_) {
        keep_alive_ = std::chrono::steady_clock::now() + timing_.keep_alive;
        co_return std::optional<std::string>(kContinuationKeepAlive);
      }
      std::optional<std::string> item;
      if (pending_) {
        item = co_await await_attempt();
      } else {
        item = co_await await_engine();
      }
      if (item) co_return std::move(item);
    }
  }

 private:
  // Released: the engine's items pass unchanged.
  asio::awaitable<ChunkResult> forward() {
    ChunkResult item = co_await inner_->next();
    if (!item) {
      status_->failed = true;
      finished_ = true;
    } else if (!*item) {
      finished_ = true;
    }
    co_return item;
  }

  // Waits for the pending attempt until the keep-alive deadline; an item to yield, or none to
  // go on.
  asio::awaitable<std::optional<std::string>> await_attempt() {
    asio::steady_timer timer(executor_, keep_alive_);
    auto woke = co_await (pending_->result() || timer.async_wait(asio::use_awaitable));
    if (woke.index() == 1) co_return std::nullopt;
    AttemptResult attempt = std::move(std::get<0>(woke));
    pending_.reset();
    // An attempt that cannot start ends the stream even when candidates remain; only an echo moves
    // on to the next candidate.
    if (!attempt || !is_success_status(attempt->head.status) ||
        !is_event_stream(attempt->head.header("Content-Type"))) {
      co_return fail_archive_continuation(
          "Archive continuation retry could not start; original history retained.",
          "archive_retry_unavailable");
    }
    inner_ = std::make_unique<chat::UpstreamReader>(executor_, std::move(attempt->body));
    // The scanner never clears `echo_seen`, so a kept state would condemn the new attempt with the
    // old one's verdict. `held_` was already emptied in discard_echo().
    scan_ = EchoScanState{};
    co_return std::nullopt;
  }

  // Waits for the engine's next item until the keep-alive deadline and judges it.
  asio::awaitable<std::optional<std::string>> await_engine() {
    asio::steady_timer timer(executor_, keep_alive_);
    auto woke = co_await (inner_->next() || timer.async_wait(asio::use_awaitable));
    if (woke.index() == 1) co_return std::nullopt;
    ChunkResult item = std::move(std::get<0>(woke));
    if (!item) {
      co_return fail_archive_continuation(
          "Native engine connection interrupted; no verified completion.",
          "upstream_transport_error");
    }
    if (!*item) {
      co_return fail_archive_continuation("Native stream ended before verified completion.",
                                          "incomplete_stream");
    }
    co_return judge(std::move(**item));
  }

  std::optional<std::string> judge(std::string chunk) {
    // Counts the bytes not yet passed on, this chunk included, before it is scanned: 8388600 held
    // plus 8 is accepted, plus 9 fails. The saturating sum cannot wrap to a small value.
    if (saturating_add(held_.size(), chunk.size()) > kHeldBytesLimit) {
      return fail_archive_continuation(
          "Archive validation buffer limit exceeded; no verified completion.",
          "archive_probe_limit");
    }
    const Result<EchoVerdict> verdict = scan_sse_frames(scan_, chunk);
    // Comes before the framing check and the verdict, so an engine error is reported under its own
    // code even if the same chunk is also malformed or an echo.
    if (scan_.upstream_error) {
      return fail_with_engine_error();
    }
    held_ += chunk;
    if (!verdict) {
      return fail_archive_continuation(
          "Native SSE framing could not be validated; no verified completion.",
          "invalid_upstream_sse");
    }
    switch (*verdict) {
      case EchoVerdict::NoEcho:
        released_ = true;
        candidates_.clear();
        return take_held();
      case EchoVerdict::Echo:
        return discard_echo();
      case EchoVerdict::Undecided:
        break;
    }
    // Bytes that went out cannot be taken back, so no retry may follow. Scanning goes on because
    // `released_` stays false, and a later echo finds no candidates and ends in the error event.
    if (passes_reasoning()) {
      candidates_.clear();
      if (!held_.empty()) return take_held();
    }
    return std::nullopt;
  }

  // A reply of a multi-slot engine that reasons before any content goes out as it comes.
  bool passes_reasoning() const {
    // An empty `pending_line` means the held bytes end at a line feed, so a keep-alive comment
    // cannot land inside a half-sent line. Content such as "[Vel" may still become a marker and
    // stays held, while blank content passes.
    return multi_slot_native_ && scan_.reasoning_seen && scan_.pending_line.empty() &&
           (trim_unicode_whitespace(scan_.content).empty() ||
            contains_archive_marker(scan_.content) != EchoVerdict::Undecided);
  }

  std::optional<std::string> discard_echo() {
    inner_.reset();  // closes the echoed attempt's connection
    held_.clear();
    // With two candidates, the first echo starts one, a second echo starts the other, and a third
    // ends here. An echo that came with a tool call is not retried at all.
    if (scan_.tool_call_seen || candidates_.empty()) {
      return fail_archive_continuation(
          "Vellumo blocked a repeated archive record. Continue the current task from retained "
          "results without repeating completed mutations.",
          chat::kArchiveContinuationFailed);
    }
    ContinuationCandidate candidate = std::move(candidates_.front());
    candidates_.pop_front();
    status_->continuation_started = true;
    pending_.emplace(executor_, start_(std::move(candidate)));
    return std::nullopt;
  }

  std::optional<std::string> fail_with_engine_error() {
    const nlohmann::json error = std::move(*scan_.upstream_error);
    scan_.upstream_error.reset();
    // A member that is missing or not a string yields the fallback: an error with message "x" and
    // the number 503 as its code is reported as "x" with upstream_engine_error.
    const auto text = [&error](const char* member, std::string_view fallback) {
      const auto found = error.find(member);
      return found != error.end() && found->is_string() ? found->get<std::string>()
                                                        : std::string(fallback);
    };
    return fail_archive_continuation(text("message", kEngineFailed),
                                     text("code", "upstream_engine_error"));
  }

  std::string take_held() { return std::exchange(held_, std::string()); }

  // Ends the stream with one error event; nothing the stream held is sent.
  std::string fail_archive_continuation(std::string_view message, std::string_view code) {
    status_->failed = true;
    finished_ = true;
    pending_.reset();
    candidates_.clear();
    inner_.reset();
    held_.clear();
    return chat::archive_continuation_error(message, code);
  }

  std::deque<ContinuationCandidate> candidates_;
  const ContinuationStart start_;
  const std::shared_ptr<ContinuationStatus> status_;
  const bool multi_slot_native_;
  const asio::any_io_executor executor_;
  const ArchiveEchoTiming timing_;
  Instant keep_alive_;
  std::unique_ptr<chat::UpstreamReader> inner_;  // null between attempts
  std::optional<PendingAttempt> pending_;
  EchoScanState scan_;
  std::string held_;  // at most kHeldBytesLimit
  bool released_ = false;
  bool finished_ = false;
};

}  // namespace

chat::ChunkSource start_archive_echo_guard(HttpStream body,
                                           std::vector<ContinuationCandidate> candidates,
                                           ContinuationStart start,
                                           std::shared_ptr<ContinuationStatus> status,
                                           bool multi_slot_native, asio::any_io_executor executor,
                                           ArchiveEchoTiming timing) {
  auto stream = std::make_shared<GuardedStream>(std::move(body), std::move(candidates),
                                                std::move(start), std::move(status),
                                                multi_slot_native, std::move(executor), timing);
  // next() refers to the stream by a plain `this`, so the source must be kept until its last
  // awaitable has completed; the capture is what keeps the stream alive.
  return [stream] { return stream->next(); };
}

}  // namespace vellumo::context

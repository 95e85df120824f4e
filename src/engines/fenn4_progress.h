#pragma once
// The Fenn4 progress watcher: while the Fenn4 engine serves a request, its /metrics counters
// become "running" entries of the inference log (one live prefill line, then one live
// generation line).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/timing.h"
#include "core/settings/backend_config.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// What the watcher knows of its request.
struct Fenn4ProgressRequest {
  core::BackendConfig backend;               // the request's snapshot: mode and base URL
  std::string request_id;
  std::string model;
  bool stream = false;
  std::uint32_t context_window = 0;
  std::optional<std::uint64_t> output_limit;  // the request's own, preferred as maxOutputTokens
  Clock::MonotonicPoint start;                // the request's start
};

// The handle of one running watcher: destroying it (on any thread) aborts the watcher, which
// may also have ended by itself. Move-constructible only.
class Fenn4ProgressWatch {
 public:
  Fenn4ProgressWatch(boost::asio::any_io_executor executor,
                     std::shared_ptr<boost::asio::cancellation_signal> abort);
  Fenn4ProgressWatch(Fenn4ProgressWatch&&) noexcept = default;
  Fenn4ProgressWatch& operator=(Fenn4ProgressWatch&&) = delete;
  ~Fenn4ProgressWatch();

 private:
  boost::asio::any_io_executor executor_;  // the watcher's strand
  std::shared_ptr<boost::asio::cancellation_signal> abort_;  // emitted only on that strand
};

// Starts the watcher of one request when its backend mode is exactly "fenn4" and its base URL
// is an "http" URL of host 127.0.0.1 or localhost (any port) without user or password; none
// otherwise. The watcher polls "<scheme>://<host>:<port>/metrics" every fenn4_progress_poll of
// `timing` (the first poll one interval after the start, skipped ticks not made up), each poll
// bounded by fenn4_metrics_timeout, unchanged figures repeated after fenn4_progress_repeat;
// it ends once in-flight requests are not exactly 1, or the engine is idle again after
// it had seen the request's activity. It runs on a strand of `executor`, holds a share of
// `state` while it lives, and never reports a failure: unusable answers wait for the next tick.
std::optional<Fenn4ProgressWatch> start_fenn4_progress(
    std::shared_ptr<core::RuntimeState> state, Fenn4ProgressRequest request,
    boost::asio::any_io_executor executor, const Timing& timing);

}  // namespace vellumo::engines

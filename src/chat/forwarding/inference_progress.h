#pragma once
// ProgressTracker: what the activity log shows while a forwarded request runs, read from the
// engine's own log through tails opened when forwarding starts.
#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "chat/chat_request.h"
#include "core/inference_log/inference_log_entry.h"

namespace vellumo::chat {

class ProgressTracker {
 public:
  // Starts the Fenn4 progress watcher of a Fenn4 request on `executor`, then opens the engine
  // log tails for `request` at the logs' current ends: only when it is the only request in
  // flight, and only the tails its backend mode, stream flag and engine call for.
  static ProgressTracker open(const ChatRequest& request, boost::asio::any_io_executor executor);

  ProgressTracker(ProgressTracker&&) noexcept;
  ProgressTracker& operator=(ProgressTracker&&) noexcept;
  ~ProgressTracker();

  // Whether any tail was opened.
  bool has_source() const;

  // The request is sent again: a held BrambleDex runner tail is reopened at the log's current
  // end (or let go when the runner now batches or its log cannot be measured), so the runner's
  // progress starts afresh. Other tails are left as they are.
  void reopen_runner_tail(const ChatRequest& request);

  // Aborts the Fenn4 progress watcher, when there is one; the relay calls it when it ends.
  void end_watcher();

  // One update while a non-streaming request waits for its answer: pushes a "running" entry
  // for `request` with `metrics` (prefill figures added from the log).
  void update_request_progress(const ChatRequest& request, core::InferenceMetrics& metrics);

  struct State;  // the tails and the last samples; defined with the implementation

  // For the response relay's streaming updates.
  State& state() { return *state_; }

 private:
  explicit ProgressTracker(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vellumo::chat

#pragma once
// AnswerListener: how the inference log hands each successful answer to the subsystems that
// keep a side record of it (the token-usage ledger, the virtual-GPU benchmark samples) without
// core knowing them. Start-up gives the listeners to RuntimeStateInit; push_inference_event
// calls them in that order.
#include "core/inference_log/inference_log_entry.h"

namespace vellumo::core {

class RuntimeState;

class AnswerListener {
 public:
  virtual ~AnswerListener() = default;

  // Told of one "success" "response" entry, stamped (id, timestampMs), before the log keeps it
  // in its ring. Runs on the thread that logs the answer, which may be an io thread: it never
  // waits for the disk or the network (file writes go to a SerialWriter of RuntimeState) and
  // never throws. Any thread, also several at once.
  virtual void on_answer(RuntimeState& state, const InferenceLogEntry& entry) const = 0;
};

}  // namespace vellumo::core

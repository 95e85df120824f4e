#pragma once
// The lines llama-server logs for one generation task, in its own shapes: the slot's selection
// and launch, prompt-processing progress, the timing summary, a cancellation and the slot's
// release. Every line but the selection carries the task id, which binds a log follower to
// its request. Io thread only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine_log.h"
#include "generation_timings.h"

namespace vellumo::fake_engine {

class TaskLog {
 public:
  // Writes the lines of the slot's selection and of the task's launch. `log` outlives the
  // TaskLog.
  TaskLog(EngineLog& log, std::size_t slot, std::uint64_t task);

  // "prompt processing, n_tokens = …, progress = …, t = … s / … tokens per second"
  void prompt_progress(const PrefillStep& step);
  // The "prompt eval time", "eval time" and "total time" lines of a finished generation.
  void timings(const GenerationTimings& timings);
  // The client left: the server cancels the task.
  void cancelled();
  // The slot is free again, holding `n_tokens` tokens.
  void released(std::uint64_t n_tokens);

 private:
  void slot_line(std::string_view function, std::string_view text);

  EngineLog* log_;
  std::size_t slot_;
  std::uint64_t task_;
};

}  // namespace vellumo::fake_engine

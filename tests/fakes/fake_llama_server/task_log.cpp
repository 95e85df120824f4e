/*
 * Turns the events of one generation into log text. Construction writes the selection and launch
 * lines, after which the owner calls the other methods as the generation proceeds; nothing here
 * checks their order. The ids given at construction are put into the later lines, mostly through
 * slot_line, which builds the common prefix.
 */
#include "task_log.h"

#include <fmt/format.h>

namespace vellumo::fake_engine {

namespace {

// The "<ms> ms / <tokens> tokens (<ms> ms per token, <rate> tokens per second)" part of a
// timing line.
std::string phase_figures(const PhaseTiming& phase) {
  // Fixed widths keep the columns of successive lines aligned: 12.5 ms prints as "12.50" after
  // five spaces.
  return fmt::format("{:10.2f} ms / {:5} tokens ({:8.2f} ms per token, {:8.2f} tokens per second)",
                     phase.ms, phase.tokens, phase.per_token_ms, phase.per_second());
}

}  // namespace

TaskLog::TaskLog(EngineLog& log, std::size_t slot, std::uint64_t task)
    : log_(&log), slot_(slot), task_(task) {
  // Built without slot_line, because this line has -1 where slot_line would put the task's id.
  log_->write('I', fmt::format("slot {:>12}: id {:2} | task -1 | selected slot by LRU, t_last = -1",
                               "get_availabl", slot_));
  slot_line("launch_slot_", "processing task, is_child = 0");
}

void TaskLog::prompt_progress(const PrefillStep& step) {
  slot_line("print_timing",
            fmt::format("prompt processing, n_tokens = {}, progress = {:.6f}, t = {:.2f} s / "
                        "{:.2f} tokens per second",
                        step.n_tokens, step.progress, step.seconds, step.per_second));
}

void TaskLog::timings(const GenerationTimings& timings) {
  // The labels of the three lines are padded to 16 characters, so their "=" signs line up.
  slot_line("print_timing", "prompt eval time = " + phase_figures(timings.prompt));
  slot_line("print_timing", "       eval time = " + phase_figures(timings.predicted));
  // The total is the sum of the two phases, not a separate measurement: 3 prompt tokens and 7
  // predicted ones give 10.
  slot_line("print_timing", fmt::format("      total time = {:10.2f} ms / {:5} tokens",
                                        timings.prompt.ms + timings.predicted.ms,
                                        timings.prompt.tokens + timings.predicted.tokens));
}

void TaskLog::cancelled() {
  // This line has the "srv" prefix and no slot id, so it does not go through slot_line either.
  log_->write('W', fmt::format("srv  {:>12}: cancel task, id_task = {}", "stop", task_));
}

void TaskLog::released(std::uint64_t n_tokens) {
  slot_line("release", fmt::format("stop processing: n_tokens = {}, truncated = 0", n_tokens));
}

void TaskLog::slot_line(std::string_view function, std::string_view text) {
  // Names are right-aligned to 12 characters: "release" gets five leading spaces, "print_timing"
  // none. A longer name would not be cut.
  log_->write('I',
              fmt::format("slot {:>12}: id {:2} | task {} | {}", function, slot_, task_, text));
}

}  // namespace vellumo::fake_engine

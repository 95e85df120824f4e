/*
 * Finds nvidia-smi, runs it with a deadline and reduces the outcome to an answer or one of three
 * failure kinds. A non-zero exit code is still an answer here, so callers must check exit_code
 * before they use the output.
 */
#include "gpu/nvidia_smi.h"

#include <utility>

#include "platform/process/find_on_path.h"
#include "platform/process/process.h"

namespace vellumo::gpu {

namespace {

// What a run that gave no output counts as: a failed wait for the exit ends like a missed
// deadline.
SmiFailure failure_at(platform::CommandStep step) {
  switch (step) {
    case platform::CommandStep::read:
      return SmiFailure::unread;
    case platform::CommandStep::wait:
      return SmiFailure::timed_out;
    case platform::CommandStep::start:
      break;
  }
  return SmiFailure::not_started;
}

}  // namespace

std::expected<SmiAnswer, SmiFailure> run_nvidia_smi(std::vector<std::string> args,
                                                    std::chrono::milliseconds deadline) {
  auto program = platform::find_on_path("nvidia-smi");
  if (!program) {
    return std::unexpected(SmiFailure::not_started);
  }
  platform::ProcessSpec spec;
  spec.program = std::move(*program);
  spec.args = std::move(args);
  auto output = platform::run_hidden_command(std::move(spec), deadline);
  if (!output) {
    return std::unexpected(failure_at(output.error().step));
  }
  // A missed deadline arrives as a result with a flag, not as an error, so it needs its own test
  // before the status is used.
  if (output->timed_out) {
    return std::unexpected(SmiFailure::timed_out);
  }
  return SmiAnswer{.exit_code = output->status.code, .output = std::move(output->stdout_bytes)};
}

}  // namespace vellumo::gpu

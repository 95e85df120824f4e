#include "gpu/nvidia_smi.h"

#include <utility>

#include "platform/find_on_path.h"
#include "platform/process.h"

namespace vellumo::gpu {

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
    return std::unexpected(SmiFailure::not_started);
  }
  if (output->timed_out) {
    return std::unexpected(SmiFailure::timed_out);
  }
  return SmiAnswer{.exit_code = output->status.code, .output = std::move(output->stdout_bytes)};
}

}  // namespace vellumo::gpu

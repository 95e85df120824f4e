/*
 * Appends option groups to the end of a command's argument list, each option name and its value as
 * separate entries, leaving what is already there untouched.
 */
#include "engine/plan/engine_flag_groups.h"

#include <string>

namespace vellumo::engine {

void push_gpu_layer_args(platform::ProcessSpec& command, std::string_view fit_target,
                         std::uint32_t fit_context, bool no_manual_fit_target) {
  command.args.insert(command.args.end(), {"--n-gpu-layers", "auto", "--fit", "on"});
  // With the flag set, fit_target and fit_context go unused and the engine's own defaults apply.
  if (!no_manual_fit_target) {
    command.args.insert(command.args.end(), {"--fit-target", std::string(fit_target), "--fit-ctx",
                                             std::to_string(fit_context)});
  }
}

void push_load_mode_args(platform::ProcessSpec& command, bool eager_without_warmup,
                         bool no_memory_mapping) {
  command.args.emplace_back("--load-mode");
  if (eager_without_warmup) {
    command.args.insert(command.args.end(), {"none", "--no-warmup"});
  } else {
    command.args.emplace_back(no_memory_mapping ? "none" : "mmap");
  }
}

}  // namespace vellumo::engine

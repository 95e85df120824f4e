/*
 * Describes how to start the engine without starting it: one function builds the argument list,
 * the other wraps it in a process description. The context size decides where the experts live,
 * and so whether the list gains a further option.
 */
#include "engines/moktal/moktal_launch.h"

#include "core/settings/path_text.h"

namespace vellumo::engines {

std::vector<std::string> moktal_arguments(const std::filesystem::path& model_file,
                                          std::uint16_t port, std::uint32_t max_context) {
  // The limit itself still fits the device: 65536 gives "device", 65537 gives "host".
  const bool host_experts = max_context > kMoktalDeviceExpertsMaxContext;
  // Each option and its value are separate elements, with the model path first and bare. The
  // loopback address keeps the server reachable from this machine alone.
  std::vector<std::string> args = {core::path_to_utf8_lossy(model_file),
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   std::to_string(port),
                                   "--max-context",
                                   std::to_string(max_context),
                                   "--max-concurrency",
                                   "1",
                                   "--cuda-backend",
                                   "12",
                                   "--device",
                                   "0",
                                   "--expert-residency",
                                   host_experts ? "host" : "device",
                                   "--structured-output",
                                   "--vision",
                                   "--vision-residency",
                                   "overlay",
                                   "--default-reasoning-effort",
                                   "low"};
  if (host_experts) {
    // Goes with "host" residency only, so both choices must keep using the same flag.
    args.insert(args.end(), {"--expert-host-mib", "16384"});
  }
  return args;
}

platform::ProcessSpec moktal_process_spec(const std::filesystem::path& program,
                                          const std::filesystem::path& model_file,
                                          std::uint16_t port, std::uint32_t max_context,
                                          const std::filesystem::path& log) {
  // Fields not assigned below keep their defaults, including the working folder and environment.
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = moktal_arguments(model_file, port, max_context);
  spec.stdin_mode = platform::StreamMode::null;
  spec.stdout_mode = platform::StreamMode::file;
  spec.stderr_mode = platform::StreamMode::file;
  spec.stdout_file = log;
  spec.stderr_file = log;
  spec.append_to_files = true;
  return spec;
}

}  // namespace vellumo::engines

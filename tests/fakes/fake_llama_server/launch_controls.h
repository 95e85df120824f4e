#pragma once
// What a test sets in the environment of a test engine that the engine host starts with a
// llama-server command line, which has no room for the engine's own flags:
//   FAKE_LLAMA_SERVER_SCENARIO       the scenario file, when --scenario is not given
//   FAKE_LLAMA_SERVER_LAUNCH_RECORD  a file the engine writes its argv, environment and process
//                                    id to, as {"argv": [...], "env": {"NAME": "value", ...},
//                                    "pid": N}, before it reads its command line
//   FAKE_LLAMA_SERVER_LISTEN_PORT    the port it really listens on, whatever --port says (so a
//                                    command line may name a port that others hold)
//   FAKE_LLAMA_SERVER_FAIL_WITH      a line the engine writes to its log (stderr) once its
//                                    command line is accepted, exiting with 1 instead of
//                                    serving, as a real server does that cannot load its model
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vellumo::fake_engine {

struct LaunchControls {
  std::optional<std::filesystem::path> scenario_path;
  std::optional<std::filesystem::path> launch_record_path;
  std::optional<std::uint16_t> listen_port;
  std::optional<std::string> fail_with;
};

// The controls set in this process's environment (unset or empty ones are none). Error:
// "Invalid FAKE_LLAMA_SERVER_LISTEN_PORT: <value>".
Result<LaunchControls> read_launch_controls();

// Writes the launch record: `argv` (program first), every environment variable and this
// process's id. The error names the file.
Result<void> write_launch_record(const std::filesystem::path& path,
                                 const std::vector<std::string>& argv);

}  // namespace vellumo::fake_engine

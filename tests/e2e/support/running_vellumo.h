#pragma once
// The real application as a child process for one end-to-end test.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/process/process.h"

namespace vellumo::testing {

// Starts VELLUMO_BINARY offscreen (no display variables), in a process group of its own, with
// standard output and standard error both in `output_file`, and `extra_env` on top of the
// test's environment (its LOCALAPPDATA and TEMP). However a test ends, the destructor ends the
// whole group (the browser engine's helper processes too) and reaps it.
class RunningVellumo {
 public:
  explicit RunningVellumo(const std::filesystem::path& output_file,
                          std::map<std::string, std::optional<std::string>> extra_env = {});
  ~RunningVellumo();
  RunningVellumo(const RunningVellumo&) = delete;
  RunningVellumo& operator=(const RunningVellumo&) = delete;

  void send_signal(int signal_number);

  // The exit status once the application has ended within `deadline`; none while it runs.
  std::optional<platform::ExitStatus> wait_for_exit(std::chrono::steady_clock::duration deadline);

 private:
  std::unique_ptr<platform::Child> child_;
  std::optional<platform::ExitStatus> exit_status_;
};

}  // namespace vellumo::testing

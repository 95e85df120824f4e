/*
 * Wraps the event loop so that a thrown exception and a nonzero exit code both end in
 * startup_panic with one common prefix.
 */
#include "shell/shell_run.h"

#include <exception>
#include <string>

#include "core/startup_panic.h"

namespace vellumo::shell {

namespace {

constexpr char kRunFailed[] = "error while running Vellumo";

}  // namespace

int run_shell(const std::function<int()>& run) {
  int exit_code = 0;
  try {
    exit_code = run();
  } catch (const std::exception& error) {
    core::startup_panic(kRunFailed, error.what());
  } catch (...) {
    core::startup_panic(kRunFailed, "unknown exception");
  }
  // Only 0 gets past this check, so the return below yields 0.
  if (exit_code != 0) {
    core::startup_panic(kRunFailed,
                        "the event loop ended with exit code " + std::to_string(exit_code));
  }
  return exit_code;
}

}  // namespace vellumo::shell

/*
 * Probes a process with signal 0, which delivers nothing, and ends one with SIGKILL.
 */
#include "support/process_exists.h"

#include <signal.h>

#include <cerrno>

namespace vellumo::testing {

bool process_exists(std::uint32_t pid) {
  // EPERM still proves that a process is there, so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void end_process(std::uint32_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

}  // namespace vellumo::testing

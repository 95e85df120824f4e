/*
 * Ends the process after logging why, either by aborting or with an exit code.
 */
#include "core/startup_panic.h"

#include <cstdlib>

#include "base/log.h"

namespace vellumo::core {

void startup_panic(std::string_view message, std::string_view error) {
  log_error("{}: {}", message, error);
  std::abort();
}

void startup_exit(std::string_view message, std::string_view error, int exit_code) {
  log_error("{}: {}", message, error);
  // The caller's local objects are not destroyed.
  std::exit(exit_code);
}

}  // namespace vellumo::core

#include "core/startup_panic.h"

#include <cstdlib>

#include "base/log.h"

namespace vellumo::core {

void startup_panic(std::string_view message, std::string_view error) {
  log_error("{}: {}", message, error);
  std::abort();
}

}  // namespace vellumo::core

#include "core/startup_panic.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace vellumo::core {

void startup_panic(std::string_view message, std::string_view error) {
  fmt::print(stderr, "{}: {}\n", message, error);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vellumo::core

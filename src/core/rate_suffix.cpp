/*
 * Builds a suffix whose leading comma lets it follow other text directly.
 */
#include "core/rate_suffix.h"

#include <fmt/format.h>

namespace vellumo::core {

std::string format_f64_fixed(bool estimated, double rate) {
  return fmt::format(", {}{:.1f} tok/s", estimated ? "~" : "", rate);
}

}  // namespace vellumo::core

/*
 * Turns the chosen engine log's current length into one number, with a missing path and a failed
 * size query sharing a single value.
 */
#include "engine/progress/engine_log_mark.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "base/saturating.h"
#include "engine/process/engine_log_path.h"
#include "engines/brambledex_log_path.h"

namespace vellumo::engine {

std::uint64_t engine_log_mark(bool brambledex) {
  constexpr std::uint64_t kUnreadable = std::numeric_limits<std::uint64_t>::max();
  const auto log = brambledex ? engines::brambledex_log_path() : engine_log_path();
  if (!log) {
    return kUnreadable;
  }
  std::error_code ec;
  const auto length = std::filesystem::file_size(*log, ec);
  // An empty log gives 1, so 0 is never returned.
  return ec ? kUnreadable : saturating_add(length, 1);
}

}  // namespace vellumo::engine

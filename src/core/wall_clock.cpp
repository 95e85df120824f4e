/*
 * Reads the time through the clock object that system_clock() returns.
 */
#include "core/wall_clock.h"

#include "base/clock.h"

namespace vellumo::core {

std::uint64_t now_epoch_ms() { return system_clock().wall_epoch_ms(); }

}  // namespace vellumo::core

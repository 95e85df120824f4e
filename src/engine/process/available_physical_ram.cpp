/*
 * Reduces the platform's memory query to one number and a flag, so a failed query yields not ok.
 */
#include "engine/process/available_physical_ram.h"

#include "platform/machine.h"

namespace vellumo::engine {

AvailablePhysicalRam available_physical_ram() {
  const auto memory = platform::physical_memory();
  if (!memory) {
    return AvailablePhysicalRam{};
  }
  return AvailablePhysicalRam{.ok = true, .bytes = memory->available_bytes};
}

}  // namespace vellumo::engine

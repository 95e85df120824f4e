#pragma once
// The physical memory the operating system reports as available now.
#include <cstdint>

namespace vellumo::engine {

struct AvailablePhysicalRam {
  bool ok = false;          // false when the memory query failed
  std::uint64_t bytes = 0;  // available bytes; 0 when not ok
};

// Asks the operating system once (Windows ullAvailPhys; Linux MemAvailable). Callers that
// need room treat "not ok" like too little memory. Any thread.
AvailablePhysicalRam available_physical_ram();

}  // namespace vellumo::engine

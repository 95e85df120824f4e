/*
 * Scans /proc/self/status afresh on each call, so a reading is current and nothing is cached.
 */
#include "resident_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vellumo::bench {

std::uint64_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      // strtoull skips the padding and stops at "kB": "VmRSS:   2048 kB" gives 2097152.
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// The temporary's destructor flushes the write before this returns.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::uint64_t idle_resident() {
  malloc_trim(0);
  return status_bytes("VmRSS");
}

}  // namespace vellumo::bench

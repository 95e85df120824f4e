#include "platform/hardware_queries.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/cpuinfo_cores.h"
#include "platform/machine.h"

namespace vellumo::platform {

namespace {

constexpr std::string_view kNoEquivalent = "unknown";

// The physical cores of /proc/cpuinfo; the processor count where it lists no cores.
std::uint64_t physical_core_count() {
  std::ifstream file("/proc/cpuinfo");
  std::ostringstream text;
  text << file.rdbuf();
  return cpuinfo_core_count(text.str()).value_or(logical_core_count());
}

}  // namespace

std::optional<std::string> memory_and_cores_answer() {
  const auto memory = physical_memory();
  if (!memory) {
    return std::nullopt;
  }
  return std::to_string(memory->total_bytes / 1024) + "," +
         std::to_string(memory->available_bytes / 1024) + "," +
         std::to_string(physical_core_count());
}

std::optional<std::string> video_controller_name_answer() { return std::string(kNoEquivalent); }

std::optional<std::string> models_drive_bus_type_answer() { return std::string(kNoEquivalent); }

}  // namespace vellumo::platform

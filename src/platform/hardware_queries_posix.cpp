#include "platform/hardware_queries.h"

#include <string>

#include "platform/machine.h"

namespace vellumo::platform {

namespace {

constexpr std::string_view kNoEquivalent = "unknown";

}  // namespace

std::optional<std::string> memory_and_cores_answer() {
  const auto memory = physical_memory();
  if (!memory) {
    return std::nullopt;
  }
  return std::to_string(memory->total_bytes / 1024) + "," +
         std::to_string(memory->available_bytes / 1024) + "," +
         std::to_string(processor_counts().physical);
}

std::optional<std::string> video_controller_name_answer() { return std::string(kNoEquivalent); }

std::optional<std::string> models_drive_bus_type_answer() { return std::string(kNoEquivalent); }

}  // namespace vellumo::platform

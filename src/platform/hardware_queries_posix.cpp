/*
 * Answers the hardware questions from the machine and block device helpers, in the text form the
 * Windows queries print.
 */
#include "platform/hardware_queries.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "platform/block_device_posix.h"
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
  // Bytes become KiB to match the Windows units: 16 GiB total, 17179869184 bytes, is printed as
  // 16777216.
  return std::to_string(memory->total_bytes / 1024) + "," +
         std::to_string(memory->available_bytes / 1024) + "," +
         std::to_string(processor_counts().physical);
}

std::optional<std::string> video_controller_name_answer() { return std::string(kNoEquivalent); }

std::optional<std::string> drive_bus_type_answer(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return std::nullopt;
  }
  // st_dev identifies the device holding the folder's file system; its major and minor numbers are
  // what the sysfs lookup takes.
  return block_device_on_nvme(kSysfsRoot, major(info.st_dev), minor(info.st_dev))
             ? std::string("NVMe")
             : std::string(kNoEquivalent);
}

}  // namespace vellumo::platform

#include "platform/block_device_posix.h"

#include <string>
#include <system_error>

namespace vellumo::platform {

namespace fs = std::filesystem;

bool block_device_on_nvme(const fs::path& sysfs, unsigned major, unsigned minor) {
  std::error_code ec;
  const auto root = fs::canonical(sysfs, ec);
  const auto device = fs::canonical(
      sysfs / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
  if (ec) {
    return false;
  }
  // A partition's folder lies inside its disk's, so the disk's name and the controller above it
  // are both on the device's own path.
  for (const auto& part : device.lexically_relative(root)) {
    if (part.string().starts_with("nvme")) {
      return true;
    }
  }
  return false;
}

}  // namespace vellumo::platform

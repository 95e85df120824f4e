#pragma once
// Which disk a POSIX block device belongs to, as Linux's sysfs describes it.
#include <filesystem>

namespace vellumo::platform {

// The sysfs mount point of the running system.
inline constexpr const char* kSysfsRoot = "/sys";

// Whether the block device `major`:`minor` (a file system's st_dev) is an NVMe disk or a
// partition of one, as the sysfs tree at `sysfs` shows it: <sysfs>/dev/block/<major>:<minor>
// leads to the device's folder, which for a partition lies inside its disk's folder. The device
// is on NVMe when a folder of that path below sysfs begins with "nvme": the disk's own name
// ("nvme0n1"), the "nvme" class folder of its controller, or an NVMe subsystem. False when
// sysfs knows no such device (the virtual file systems of containers, say). Blocking reads of
// sysfs; any thread.
bool block_device_on_nvme(const std::filesystem::path& sysfs, unsigned major, unsigned minor);

}  // namespace vellumo::platform

#pragma once
// The operating system's answers to the hardware inventory's three questions, as the text the
// Windows queries (PowerShell and CIM) print, so that one parser reads them on every system.
// Windows runs the queries hidden and waits for them without a deadline (they take seconds);
// POSIX answers from /proc/meminfo, the physical cores of processor_counts()
// (platform/machine.h) and sysfs, and "unknown" where Linux has no equivalent. Blocking; call
// them on the blocking pool. Any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace vellumo::platform {

// "<visible memory KiB>,<free memory KiB>,<physical cores>" (Windows may print more lines);
// none when the query could not start or exited with a non-zero code (POSIX: /proc/meminfo
// unreadable).
std::optional<std::string> memory_and_cores_answer();

// The name of the first video controller (Windows: possibly empty; POSIX: "unknown"); none
// when the query could not start or exited with a non-zero code.
std::optional<std::string> video_controller_name_answer();

// The bus type of the disk holding `folder`. Windows: what Get-Disk reports as BusType for the
// partition of the folder's drive letter (e.g. "NVMe", "SATA"); none without a drive letter, or
// when the query could not start or exited with a non-zero code. POSIX: "NVMe" when sysfs shows
// the block device of the folder's file system on an NVMe disk (block_device_on_nvme,
// platform/block_device_posix.h), otherwise "unknown"; none when the folder cannot be examined.
std::optional<std::string> drive_bus_type_answer(const std::filesystem::path& folder);

}  // namespace vellumo::platform

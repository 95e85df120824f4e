#pragma once
// The operating system's answers to the hardware inventory's three questions, as the text the
// Windows queries (PowerShell and CIM) print, so that one parser reads them on every system.
// Windows runs the queries hidden and waits for them without a deadline (they take seconds);
// POSIX answers from /proc/meminfo and the physical cores of processor_counts()
// (platform/machine.h), and "unknown" where Linux has no equivalent. Blocking; call them on the
// blocking pool. Any thread.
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

// The bus type of the disk holding drive M:, the models drive (Windows: e.g. "NVMe"; POSIX:
// "unknown"); none when the query could not start or exited with a non-zero code.
std::optional<std::string> models_drive_bus_type_answer();

}  // namespace vellumo::platform

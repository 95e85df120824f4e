#pragma once
// Facts about the machine: memory, disk space, processors.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vellumo::platform {

struct PhysicalMemory {
  std::uint64_t available_bytes = 0;   // Windows ullAvailPhys; Linux MemAvailable
  std::uint64_t total_bytes = 0;
};

std::expected<PhysicalMemory, std::string> physical_memory();

// A memory query of physical_memory's shape, so that tests can pretend a machine's memory.
using PhysicalMemoryQuery = std::function<std::expected<PhysicalMemory, std::string>()>;

// Bytes free for this user on the volume holding `path`.
std::expected<std::uint64_t, std::string> disk_free_bytes(const std::filesystem::path& path);

// A free-space query of disk_free_bytes' shape. The rules that keep a disk headroom take one
// (disk_free_bytes in the application), so that tests can pretend a disk of any size.
using DiskFreeQuery =
    std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path&)>;

// The processors this process may run on, and the physical cores they belong to.
struct ProcessorCounts {
  std::uint64_t logical = 1;   // at least 1
  std::uint64_t physical = 1;  // 1..logical

  bool operator==(const ProcessorCounts&) const = default;
};

// The logical processors of the affinity (POSIX: the calling thread's, which the threads it
// starts inherit; Windows: the process's) and their physical cores. POSIX reads the cores of
// those processors in /proc/cpuinfo, Windows GetLogicalProcessorInformationEx; where no core is
// known, physical = logical. An affinity that cannot be read counts every processor online.
// Any thread; POSIX reads a file.
ProcessorCounts processor_counts();

}  // namespace vellumo::platform

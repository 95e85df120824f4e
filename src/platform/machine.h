#pragma once
// Facts about the machine: memory, disk space, processor count.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vellumo::platform {

struct PhysicalMemory {
  std::uint64_t available_bytes = 0;   // Windows ullAvailPhys; Linux MemAvailable
  std::uint64_t total_bytes = 0;
};

std::expected<PhysicalMemory, std::string> physical_memory();

// Bytes free for this user on the volume holding `path`.
std::expected<std::uint64_t, std::string> disk_free_bytes(const std::filesystem::path& path);

// Logical processors (at least 1); POSIX: std::thread::hardware_concurrency.
unsigned logical_core_count();

}  // namespace vellumo::platform

#include "platform/machine.h"

#include <windows.h>

#include "platform/system_error_win32.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform {

std::expected<PhysicalMemory, std::string> physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) {
    return std::unexpected(win32::last_error_text("Cannot read the memory status"));
  }
  return PhysicalMemory{.available_bytes = status.ullAvailPhys, .total_bytes = status.ullTotalPhys};
}

std::expected<std::uint64_t, std::string> disk_free_bytes(const std::filesystem::path& path) {
  ULARGE_INTEGER free_to_caller{};
  if (!GetDiskFreeSpaceExW(path.c_str(), &free_to_caller, nullptr, nullptr)) {
    return std::unexpected(win32::last_error_text("Cannot read the free space of " + win32::path_to_utf8(path)));
  }
  return free_to_caller.QuadPart;
}

unsigned logical_core_count() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<unsigned>(count) : 1U;
}

}  // namespace vellumo::platform

#include "platform/machine.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <optional>
#include <vector>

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

namespace {

// The processors of one group that the process may run on.
struct GroupAffinity {
  WORD group = 0;
  KAFFINITY mask = 0;
};

// None when the process's threads span several groups (GetProcessAffinityMask then answers no
// mask) or a call fails.
std::optional<GroupAffinity> process_affinity() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  USHORT group_count = 1;
  USHORT group = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) ||
      process_mask == 0 || !GetProcessGroupAffinity(GetCurrentProcess(), &group_count, &group)) {
    return std::nullopt;
  }
  return GroupAffinity{.group = group, .mask = process_mask};
}

// The processor cores with a processor in `affinity` (every core without one); none when the
// system does not list them.
std::optional<std::uint64_t> core_count(const std::optional<GroupAffinity>& affinity) {
  DWORD size = 0;
  (void)GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &size);
  if (size == 0) {
    return std::nullopt;
  }
  std::vector<std::byte> buffer(size);
  auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (!GetLogicalProcessorInformationEx(RelationProcessorCore, first, &size)) {
    return std::nullopt;
  }
  std::uint64_t cores = 0;
  for (DWORD offset = 0; offset < size;) {
    const auto* entry =
        reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + offset);
    bool counted = !affinity;
    for (WORD i = 0; i < entry->Processor.GroupCount && !counted; ++i) {
      const GROUP_AFFINITY& group = entry->Processor.GroupMask[i];
      counted = group.Group == affinity->group && (group.Mask & affinity->mask) != 0;
    }
    cores += counted ? 1 : 0;
    offset += entry->Size;
  }
  return cores;
}

}  // namespace

ProcessorCounts processor_counts() {
  const auto affinity = process_affinity();
  std::uint64_t logical = 0;
  if (affinity) {
    logical = static_cast<std::uint64_t>(std::popcount(affinity->mask));
  } else {
    logical = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  }
  logical = std::max<std::uint64_t>(logical, 1);
  const auto cores = core_count(affinity).value_or(logical);
  return ProcessorCounts{.logical = logical,
                         .physical = std::clamp<std::uint64_t>(cores, 1, logical)};
}

}  // namespace vellumo::platform

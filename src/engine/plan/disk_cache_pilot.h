#pragma once
// The disk-cache pilot: an opt-in trial (VELLUMO_QWEN36_DISK_CACHE_GB = 2, 4 or 8) that gives
// the engine a bounded on-disk prompt cache when the build supports it and the disk has room.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/machine.h"
#include "platform/process/process.h"

namespace vellumo::engine {

// The outcome of the pilot's safety gate; its names appear in the warning text.
struct DiskCacheDisabled {
  bool operator==(const DiskCacheDisabled&) const = default;
};
struct DiskCacheInvalidQuota {
  bool operator==(const DiskCacheInvalidQuota&) const = default;
};
struct DiskCacheUnsupported {
  bool operator==(const DiskCacheUnsupported&) const = default;
};
struct DiskCacheInsufficientDisk {
  std::uint64_t required_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool operator==(const DiskCacheInsufficientDisk&) const = default;
};
struct DiskCacheReady {
  std::filesystem::path directory;
  std::uint32_t quota_gib = 0;  // 2, 4 or 8
  bool operator==(const DiskCacheReady&) const = default;
};
using DiskCacheStatus = std::variant<DiskCacheDisabled, DiskCacheInvalidQuota, DiskCacheUnsupported,
                                     DiskCacheInsufficientDisk, DiskCacheReady>;

// The status as the warning writes it: "Disabled", "InvalidQuota", "Unsupported",
// "InsufficientDisk { required_bytes: <n>, free_bytes: <n> }", "Ready { directory: <path>,
// quota_gib: <n> }".
std::string disk_cache_status_text(const DiskCacheStatus& status);

// The gate: the quota text trimmed (absent, empty or "0": Disabled; not 2, 4 or 8 with an
// optional "+": InvalidQuota), the build's help text ("--cache-disk DIR", "--cache-disk-gb N"
// and "--cache-disk-checkpoints N", else Unsupported), then quota + 16 GiB of free disk
// (else InsufficientDisk). Pure.
DiskCacheStatus probe_disk_cache_support(std::optional<std::string_view> quota,
                                         std::string_view help_text, std::uint64_t free_bytes,
                                         const std::filesystem::path& directory);

// For Ready only: "--cache-disk <dir> --cache-disk-gb <quota> --cache-disk-checkpoints 0".
void push_disk_cache_args(platform::ProcessSpec& command, const DiskCacheStatus& status);

// An inference-log line of the pilot, at stage "disk_cache_trial".
struct DiskCachePilotNote {
  std::string level;  // "info" or "warning"
  std::string message;

  bool operator==(const DiskCachePilotNote&) const = default;
};

// Runs the pilot for a launch of `executable`: only with the Qwen3.6 P100 preset active, no
// copied prompt cache and the variable set. Prepares the cache folder
// (%LOCALAPPDATA%\Vellumo\cache-disk, or inside the private temporary folder without a local
// data folder), appends the disk-cache group for Ready, and answers the note to log; none
// when the pilot does not run or is Disabled. The free space comes from `disk_free_bytes`
// (the state's query), asked of the cache folder's nearest existing folder. Never stops a
// launch. Blocking (disk query, help run, folder creation).
std::optional<DiskCachePilotNote> run_disk_cache_pilot(
    platform::ProcessSpec& command, const std::filesystem::path& executable,
    bool qwen36_preset_active, std::uint32_t prompt_cache_mib,
    const platform::DiskFreeQuery& disk_free_bytes);

}  // namespace vellumo::engine

/*
 * Decides whether a launch gets an on-disk prompt cache and adds the arguments for it.
 * run_disk_cache_pilot gathers the inputs (quota variable, free space, engine help text),
 * probe_disk_cache_support turns them into a status without touching the system, and the status
 * then selects silence, a warning note or the added arguments. A refusal leaves the command as it
 * was, so the launch can go on without the cache.
 */
#include "engine/plan/disk_cache_pilot.h"

#include <system_error>

#include <fmt/format.h>

#include "base/plus_decimal.h"
#include "base/utf8.h"
#include "core/settings/path_text.h"
#include "engine/plan/plan_units.h"
#include "engine/process/engine_capability_probe.h"
#include "platform/files/known_folders.h"

namespace vellumo::engine {

namespace {

constexpr const char* kQuotaVariable = "VELLUMO_QWEN36_DISK_CACHE_GB";

// Prefers the local data folder, then the private temporary folder, then the system one.
std::filesystem::path cache_directory() {
  if (const auto local = platform::local_app_data_dir()) {
    return *local / "Vellumo" / "cache-disk";
  }
  const auto temp = platform::private_temp_dir();
  return (temp ? *temp : platform::system_temp_dir()) / "Vellumo" / "cache-disk";
}

// The free bytes of the volume that holds (or will hold) `directory`, asked of its nearest
// existing folder; 0 when the query fails.
std::uint64_t free_bytes_for(const std::filesystem::path& directory,
                             const platform::DiskFreeQuery& disk_free_bytes) {
  std::filesystem::path probe = directory;
  std::error_code error;
  // The cache folder may not exist yet, so this climbs to a folder that does; the last test stops
  // at the root, which is its own parent.
  while (!std::filesystem::exists(probe, error) && probe.has_parent_path() &&
         probe.parent_path() != probe) {
    probe = probe.parent_path();
  }
  // Zero is below any amount the gate requires, so an unknown amount of space never enables the
  // cache.
  return disk_free_bytes(probe).value_or(0);
}

// The help text of the gate: standard output of a run that ended with status 0, else empty.
std::string gate_help_text(const std::filesystem::path& executable) {
  // An empty text lacks the flags the gate looks for, so with a valid quota a failed help run ends
  // as Unsupported.
  const auto help = engine_help(executable);
  return help && help->exited_ok ? help->stdout_text : std::string();
}

}  // namespace

std::string disk_cache_status_text(const DiskCacheStatus& status) {
  // One overload for each alternative of the variant; std::visit does not compile if one is
  // missing.
  struct Writer {
    std::string operator()(const DiskCacheDisabled&) const { return "Disabled"; }
    std::string operator()(const DiskCacheInvalidQuota&) const { return "InvalidQuota"; }
    std::string operator()(const DiskCacheUnsupported&) const { return "Unsupported"; }
    std::string operator()(const DiskCacheInsufficientDisk& s) const {
      return fmt::format("InsufficientDisk {{ required_bytes: {}, free_bytes: {} }}",
                         s.required_bytes, s.free_bytes);
    }
    std::string operator()(const DiskCacheReady& s) const {
      return fmt::format("Ready {{ directory: {}, quota_gib: {} }}",
                         core::path_to_utf8_lossy(s.directory), s.quota_gib);
    }
  };
  return std::visit(Writer{}, status);
}

DiskCacheStatus probe_disk_cache_support(std::optional<std::string_view> quota,
                                         std::string_view help_text, std::uint64_t free_bytes,
                                         const std::filesystem::path& directory) {
  if (!quota) {
    return DiskCacheDisabled{};
  }
  const auto text = trim_unicode_whitespace(*quota);
  if (text.empty() || text == "0") {
    return DiskCacheDisabled{};
  }
  const auto gib = parse_plus_decimal(text);
  if (!gib || (*gib != 2 && *gib != 4 && *gib != 8)) {
    return DiskCacheInvalidQuota{};
  }
  // The flags are matched together with their argument words, so a help text that words them
  // differently counts as unsupported.
  if (help_text.find("--cache-disk DIR") == std::string_view::npos ||
      help_text.find("--cache-disk-gb N") == std::string_view::npos ||
      help_text.find("--cache-disk-checkpoints N") == std::string_view::npos) {
    return DiskCacheUnsupported{};
  }
  // A quota of 2 needs 18 GiB free and a quota of 8 needs 24, which leaves 16 GiB spare beyond the
  // quota.
  const std::uint64_t required = (*gib + 16) * kGiB;
  if (free_bytes < required) {
    return DiskCacheInsufficientDisk{required, free_bytes};
  }
  return DiskCacheReady{directory, static_cast<std::uint32_t>(*gib)};
}

void push_disk_cache_args(platform::ProcessSpec& command, const DiskCacheStatus& status) {
  const auto* ready = std::get_if<DiskCacheReady>(&status);
  if (ready == nullptr) {
    return;
  }
  command.args.insert(
      command.args.end(),
      {"--cache-disk", core::path_to_utf8_lossy(ready->directory), "--cache-disk-gb",
       std::to_string(ready->quota_gib), "--cache-disk-checkpoints", "0"});
}

std::optional<DiskCachePilotNote> run_disk_cache_pilot(
    platform::ProcessSpec& command, const std::filesystem::path& executable,
    bool qwen36_preset_active, std::uint32_t prompt_cache_mib,
    const platform::DiskFreeQuery& disk_free_bytes) {
  const auto quota = platform::env_value(kQuotaVariable);
  if (!qwen36_preset_active || prompt_cache_mib != 0 || !quota) {
    return std::nullopt;
  }
  const auto directory = cache_directory();
  const std::uint64_t free = free_bytes_for(directory, disk_free_bytes);
  const auto status = probe_disk_cache_support(*quota, gate_help_text(executable), free, directory);
  // A variable set to blank or 0 is a plain opt-out and gets no note.
  if (std::holds_alternative<DiskCacheDisabled>(status)) {
    return std::nullopt;
  }
  if (const auto* ready = std::get_if<DiskCacheReady>(&status)) {
    // The folder is made before the arguments are added, so a failure here leaves the command
    // unchanged.
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      return DiskCachePilotNote{
          "warning", "Disk cache directory could not be prepared; using existing in-slot cache"};
    }
    push_disk_cache_args(command, status);
    return DiskCachePilotNote{
        "info", fmt::format("Enabled {} GiB bounded disk-cache pilot for compatible engine",
                            ready->quota_gib)};
  }
  return DiskCachePilotNote{
      "warning", "Disk cache pilot rejected by safety gate: " + disk_cache_status_text(status)};
}

}  // namespace vellumo::engine

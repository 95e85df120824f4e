/*
 * Maps free disk space to one of three fixed quotas and words the refusal text. The space comes
 * from a probe of the folder's volume unless an override is set, and both sources pass through the
 * same tiers.
 */
#include "context/archive/archive_quota.h"

#include <fmt/format.h>

#include <atomic>

#include "platform/machine.h"

namespace vellumo::context {

namespace {
constexpr std::uint64_t no_override = UINT64_MAX;
// The free space a test pretends, or no_override. Atomic because archive writes read it from
// any blocking-pool thread.
std::atomic<std::uint64_t> free_space_override{no_override};
}  // namespace

std::uint64_t archive_quota_bytes(const std::expected<std::uint64_t, std::string>& free_bytes) {
  // The bounds are inclusive: exactly 16 GiB free gives 4 GiB, one byte less gives 2 GiB. A probe
  // error fails both tests and ends at the smallest quota.
  if (free_bytes && *free_bytes >= 16 * kGiB) {
    return 4 * kGiB;
  }
  if (free_bytes && *free_bytes >= 8 * kGiB) {
    return 2 * kGiB;
  }
  return 512 * kMiB;
}

std::uint64_t archive_quota_for(const std::filesystem::path& folder) {
  const auto pretended = free_space_override.load();
  if (pretended != no_override) {
    return archive_quota_bytes(pretended);
  }
  return archive_quota_bytes(platform::disk_free_bytes(folder));
}

std::string archive_quota_message(std::uint64_t used_bytes, std::uint64_t quota_bytes) {
  // check_quota passes the folder's present sum without the refused payload, so the first number
  // can be below the second.
  return fmt::format(
      "Vellumo sliding archive quota reached: {} MiB / {} MiB; free disk space or export old "
      "archives locally",
      used_bytes / kMiB, quota_bytes / kMiB);
}

void testing::set_archive_free_space(std::optional<std::uint64_t> free_bytes) {
  free_space_override.store(free_bytes.value_or(no_override));
}

}  // namespace vellumo::context

#pragma once
// How much the scoped archive folder may hold: a share of the free disk space, in three tiers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vellumo::context {

inline constexpr std::uint64_t kMiB = 1024ULL * 1024;
inline constexpr std::uint64_t kGiB = 1024 * kMiB;

// 4 GiB when at least 16 GiB is free, 2 GiB when at least 8 GiB is free, else 512 MiB; 512 MiB
// also when the free space is unknown (`free_bytes` holds the probe's error).
std::uint64_t archive_quota_bytes(const std::expected<std::uint64_t, std::string>& free_bytes);

// The quota of the archive folder `folder`, from the free space of its volume. Blocking; any
// thread.
std::uint64_t archive_quota_for(const std::filesystem::path& folder);

// "Vellumo sliding archive quota reached: <used MiB> MiB / <quota MiB> MiB; free disk space or
// export old archives locally", each value in whole MiB rounded down.
std::string archive_quota_message(std::uint64_t used_bytes, std::uint64_t quota_bytes);

namespace testing {
// Makes archive_quota_for answer as if `free_bytes` were free on every volume; none puts the
// real probe back. Not thread-safe against running archive writes: tests only.
void set_archive_free_space(std::optional<std::uint64_t> free_bytes);
}  // namespace testing

}  // namespace vellumo::context

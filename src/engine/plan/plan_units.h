#pragma once
// The memory units of launch planning: MiB and GiB are 2^20 and 2^30 bytes.
#include <cstdint>

namespace vellumo::engine {

inline constexpr std::uint64_t kMiB = 1ULL << 20;
inline constexpr std::uint64_t kGiB = 1ULL << 30;

}  // namespace vellumo::engine

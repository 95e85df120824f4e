#pragma once
// The physical processor cores of a Linux /proc/cpuinfo listing.
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace vellumo::platform {

// The number of distinct ("physical id", "core id") pairs among the processors `cpuinfo` lists
// whose "processor" number is in `processors` (a processor without a "physical id" counts as
// package 0); none when no such processor has a "core id" (some architectures and virtual
// machines list none). Pure.
std::optional<std::uint64_t> cpuinfo_core_count(std::string_view cpuinfo,
                                                const std::set<std::uint64_t>& processors);

}  // namespace vellumo::platform

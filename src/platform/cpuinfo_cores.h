#pragma once
// The physical processor cores of a Linux /proc/cpuinfo listing.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumo::platform {

// The number of distinct ("physical id", "core id") pairs among the processors `cpuinfo`
// lists (a processor without a "physical id" counts as package 0); none when no processor has
// a "core id" (some architectures and virtual machines list none). Pure.
std::optional<std::uint64_t> cpuinfo_core_count(std::string_view cpuinfo);

}  // namespace vellumo::platform

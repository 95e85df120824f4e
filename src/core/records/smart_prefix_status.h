#pragma once
// Where smart prefix prefill stands, as shown in the window.
#include <cstdint>
#include <optional>
#include <string>

namespace vellumo::engine {

// The status record; one lives in RuntimeState behind its own read-write lock. The window's
// answer adds the enabled flag and the prefix table's figures to it.
struct SmartPrefixStatus {
  std::string stage;
  std::string detail;
  std::optional<std::uint64_t> last_duration_ms;        // of the last finished or cancelled warm-up
  std::optional<std::uint64_t> last_warmed_generation;  // runtime generation of the last warm-up

  bool operator==(const SmartPrefixStatus&) const = default;
};

// The status at start-up: stage "learning", waiting for repeated instructions, no warm-up yet.
SmartPrefixStatus smart_prefix_status_default();

}  // namespace vellumo::engine

#pragma once
// Counting the machine's TCP sockets in TIME_WAIT (Linux: /proc/net/tcp and /proc/net/tcp6),
// the trace that connections opened and closed per request leave for a minute after them.
#include <cstdint>
#include <optional>
#include <vector>

namespace vellumo::bench {

struct TimeWaitCount {
  std::uint64_t total = 0;
  // By the ports asked about, in their order: sockets with either end on that port.
  std::vector<std::uint64_t> on_port;
};

// The sockets in TIME_WAIT right now; none when neither table can be read (not Linux).
std::optional<TimeWaitCount> count_time_wait(const std::vector<std::uint16_t>& ports);

}  // namespace vellumo::bench

#include "tcp_time_wait.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vellumo::bench {

namespace {

// The kernel's number for TCP_TIME_WAIT in the "st" column.
constexpr unsigned kTimeWaitState = 0x06;

std::optional<unsigned> parse_hex(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The port of an address column ("0100007F:2CAB": hexadecimal address and port).
std::optional<unsigned> port_of(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return parse_hex(address.substr(colon + 1));
}

// Adds the TIME_WAIT rows of one table; false when it cannot be opened.
bool add_table(const char* path, const std::vector<std::uint16_t>& ports, TimeWaitCount& count) {
  std::ifstream table(path);
  if (!table) return false;
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state;
    if (!(row >> slot >> local >> remote >> state) || parse_hex(state) != kTimeWaitState) {
      continue;
    }
    ++count.total;
    const auto local_port = port_of(local);
    const auto remote_port = port_of(remote);
    for (std::size_t i = 0; i < ports.size(); ++i) {
      count.on_port[i] += local_port == ports[i] || remote_port == ports[i];
    }
  }
  return true;
}

}  // namespace

std::optional<TimeWaitCount> count_time_wait(const std::vector<std::uint16_t>& ports) {
  TimeWaitCount count{.total = 0, .on_port = std::vector<std::uint64_t>(ports.size(), 0)};
  const bool v4 = add_table("/proc/net/tcp", ports, count);
  const bool v6 = add_table("/proc/net/tcp6", ports, count);
  if (!v4 && !v6) return std::nullopt;
  return count;
}

}  // namespace vellumo::bench

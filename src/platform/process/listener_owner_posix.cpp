#include "platform/process/listener_owner.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/process/process_table_posix.h"

namespace vellumo::platform {

namespace {

constexpr std::string_view kListenState = "0A";

// The port of an address of /proc/net/tcp ("0100007F:C8EC"), none when malformed.
std::optional<std::uint16_t> hex_port(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned port = 0;
  const auto digits = address.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port, 16);
  if (error != std::errc{} || end != digits.data() + digits.size() || port > 0xffff) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

// The loopback or wildcard IPv4 address in /proc/net/tcp's byte order, or any IPv6 address.
bool covers_loopback(std::string_view address, bool ipv6) {
  const auto host = address.substr(0, address.rfind(':'));
  return ipv6 || host == "0100007F" || host == "00000000";
}

// Adds the inodes of the sockets listening on `port` in one socket table.
void add_listener_inodes(const std::string& table, bool ipv6, std::uint16_t port,
                         std::set<std::string>& inodes) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    if (state == kListenState && hex_port(local) == port && covers_loopback(local, ipv6)) {
      inodes.insert(inode);
    }
  }
}

// The process group of `pid` from /proc/<pid>/stat; none when it cannot be read.
std::optional<std::uint32_t> process_group_of(const std::string& pid) {
  const auto stat = posix::read_proc_file("/proc/" + pid + "/stat");
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string state;
  std::uint32_t parent = 0, group = 0;
  if (!(fields >> state >> parent >> group)) return std::nullopt;
  return group;
}

// Whether one of `pid`'s open descriptors is a socket of `inodes`.
bool holds_socket(const std::string& pid, const std::set<std::string>& inodes) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(entry.path(), link_error).string();
    if (!link_error && target.starts_with("socket:[") && target.ends_with("]") &&
        inodes.contains(target.substr(8, target.size() - 9))) {
      return true;
    }
  }
  return false;
}

bool group_holds_socket(std::uint32_t leader, const std::set<std::string>& inodes) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (process_group_of(pid) == leader && holds_socket(pid, inodes)) return true;
  }
  return false;
}

}  // namespace

std::expected<ListenerOwner, std::string> loopback_listener_owner(std::uint16_t port,
                                                                  std::uint32_t leader) {
  const auto tcp = posix::read_proc_file("/proc/net/tcp");
  if (!tcp) {
    return std::unexpected("Cannot read /proc/net/tcp");
  }
  std::set<std::string> inodes;
  add_listener_inodes(*tcp, false, port, inodes);
  if (const auto tcp6 = posix::read_proc_file("/proc/net/tcp6")) {
    add_listener_inodes(*tcp6, true, port, inodes);
  }
  if (inodes.empty()) return ListenerOwner::none;
  return group_holds_socket(leader, inodes) ? ListenerOwner::group : ListenerOwner::other;
}

}  // namespace vellumo::platform

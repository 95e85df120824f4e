#include "platform/process/listener_owner.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/system_error_win32.h"

namespace vellumo::platform {

namespace {

constexpr DWORD kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order

// A port of the TCP table (network byte order in the low 16 bits) in host order.
std::uint16_t host_port(DWORD value) {
  return static_cast<std::uint16_t>(((value & 0xff) << 8) | ((value >> 8) & 0xff));
}

// The system's table of IPv4 listeners with their owner processes.
std::expected<std::vector<char>, std::string> listener_table() {
  std::vector<char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                             AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(win32::error_text(result));
    table.resize(size);
  }
  return std::unexpected(win32::error_text(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace

std::expected<ListenerOwner, std::string> loopback_listener_owner(std::uint16_t port,
                                                                  std::uint32_t leader) {
  const auto table = listener_table();
  if (!table) return std::unexpected(table.error());
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
  ListenerOwner owner = ListenerOwner::none;
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    const bool loopback = row.dwLocalAddr == kLoopback || row.dwLocalAddr == 0;
    if (!loopback || host_port(row.dwLocalPort) != port) continue;
    if (row.dwOwningPid != leader) return ListenerOwner::other;
    owner = ListenerOwner::group;
  }
  return owner;
}

}  // namespace vellumo::platform

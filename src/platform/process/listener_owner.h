#pragma once
// Who listens on a loopback TCP port: a way to tell that a child's port is really the child's
// before it is handed a secret, since another program may bind the port first.
#include <cstdint>
#include <expected>
#include <string>

namespace vellumo::platform {

enum class ListenerOwner {
  none,   // nothing listens on the port
  group,  // a process of the child's group listens on it
  other,  // another process does
};

// Who listens on 127.0.0.1:`port` (also through the wildcard address). `leader`: the process id
// of a child started by spawn_process in a group of its own. POSIX (Linux): the listening
// socket's inode among the open descriptors of the processes of `leader`'s process group (a
// process whose descriptors cannot be read counts as not of the group). Windows: the owner
// process id of the listener in the system's TCP table, compared with `leader`. Error: the
// system's text when the socket tables cannot be read. Blocking (a scan of the process table on
// Linux); any thread.
std::expected<ListenerOwner, std::string> loopback_listener_owner(std::uint16_t port,
                                                                  std::uint32_t leader);

}  // namespace vellumo::platform

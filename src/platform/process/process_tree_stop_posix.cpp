#include "platform/process/process_tree_stop.h"

#include <cerrno>
#include <csignal>

#include "platform/process/fd_posix.h"

namespace vellumo::platform {

namespace {

// The exit code that reports a tree no longer there, as taskkill's "not found" is nonzero.
constexpr int kNoSuchTree = 128;

}  // namespace

std::expected<int, std::string> stop_process_tree(std::uint32_t pid) {
  if (::kill(-static_cast<pid_t>(pid), SIGKILL) == 0) {
    return 0;
  }
  if (errno == ESRCH) {
    return kNoSuchTree;
  }
  return std::unexpected(posix::errno_failure("Cannot signal process group"));
}

}  // namespace vellumo::platform

#include "platform/process/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/process/fd_posix.h"

namespace vellumo::platform {

namespace {

// The write end of the self-pipe, read by the signal handler. Set once before the handlers are
// installed and never closed: a handler may run at any moment until the process ends.
std::atomic<int> signal_pipe_write_end{-1};

// Only async-signal-safe calls here: one non-blocking write, errno preserved. A full pipe
// drops the byte, which loses nothing: a quit request is already waiting to be read.
void on_quit_signal(int) {
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(signal_pipe_write_end.load(), &byte, 1);
  errno = saved_errno;
}

// Runs on the watcher thread for the rest of the process: one callback per byte read.
void forward_quit_requests(int read_end, std::function<void()> on_quit_request) {
  for (;;) {
    char byte = 0;
    const auto got = ::read(read_end, &byte, 1);
    if (got == 1) {
      on_quit_request();
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

std::expected<void, std::string> install_handler(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(signal_number, &action, nullptr) != 0) {
    return std::unexpected(posix::errno_failure("Cannot install the quit signal handler"));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> watch_quit_signals(std::function<void()> on_quit_request) {
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) {
    return std::unexpected(std::string("Quit signals are already watched"));
  }
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return std::unexpected(posix::errno_failure("Cannot create the quit signal pipe"));
  }
  posix::UniqueFd read_end(ends[0]);
  posix::UniqueFd write_end(ends[1]);
  if (::fcntl(write_end.get(), F_SETFL, O_NONBLOCK) != 0) {
    return std::unexpected(posix::errno_failure("Cannot create the quit signal pipe"));
  }
  signal_pipe_write_end.store(write_end.release());
  std::thread(forward_quit_requests, read_end.release(), std::move(on_quit_request)).detach();
  for (const int signal_number : {SIGINT, SIGTERM}) {
    if (auto installed = install_handler(signal_number); !installed) {
      return installed;
    }
  }
  return {};
}

}  // namespace vellumo::platform

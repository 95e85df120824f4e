/*
 * Collects pipe bytes in a buffer until it holds a newline, using poll so that waiting for output
 * stops at the deadline.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "fakes/pipe_line.h"

namespace vellumo::testing {

Result<std::string> read_pipe_line(platform::NativeHandle read_end,
                                   std::chrono::steady_clock::time_point deadline) {
  const int fd = static_cast<int>(read_end);
  std::string received;
  for (;;) {
    if (const auto end = received.find('\n'); end != std::string::npos) {
      return received.substr(0, end);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Rounded down to whole milliseconds: with 0.6 ms left the count is 0 and the deadline counts
    // as passed.
    if (left.count() <= 0) return fail("The engine did not report listening within 30 s");
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return fail("poll failed on the engine's stdout");
    // A timeout or an interrupting signal goes round again, where the time left is worked out
    // anew.
    if (ready <= 0) continue;
    char chunk[256];
    const ssize_t read = ::read(fd, chunk, sizeof chunk);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return fail("The engine ended before it was listening");
    received.append(chunk, static_cast<std::size_t>(read));
  }
}

}  // namespace vellumo::testing

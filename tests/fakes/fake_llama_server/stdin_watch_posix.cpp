/*
 * Waits for the end of standard input in a coroutine on the event loop, then stops that loop.
 */
#include "stdin_watch.h"

#include <unistd.h>

#include <array>

namespace vellumo::fake_engine {

net::awaitable<void> stop_at_stdin_eof(net::io_context& io) {
  // The stream descriptor closes the descriptor it owns, so it gets a duplicate and STDIN_FILENO
  // stays open. If dup fails, the wait is skipped and `io` stops at once.
  const int input_fd = ::dup(STDIN_FILENO);
  if (input_fd >= 0) {
    net::posix::stream_descriptor input(co_await net::this_coro::executor, input_fd);
    std::array<char, 256> discarded{};
    for (;;) {
      const auto [error, read] = co_await input.async_read_some(net::buffer(discarded), as_value);
      if (error) break;
    }
  }
  io.stop();
}

}  // namespace vellumo::fake_engine

#include "stdin_watch.h"

#include <windows.h>

#include <array>
#include <thread>

namespace vellumo::fake_engine {

// An anonymous pipe has no overlapped reads, so a thread of its own waits for the end; it is
// left running at exit (stopping `io` ends the program, which ends the thread).
net::awaitable<void> stop_at_stdin_eof(net::io_context& io) {
  std::thread([&io] {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::array<char, 256> discarded{};
    DWORD read = 0;
    while (ReadFile(input, discarded.data(), static_cast<DWORD>(discarded.size()), &read, nullptr) &&
           read > 0) {
    }
    io.stop();
  }).detach();
  co_return;
}

}  // namespace vellumo::fake_engine

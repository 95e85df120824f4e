#include <windows.h>

#include <algorithm>
#include <thread>

#include "fakes/pipe_line.h"

namespace vellumo::testing {

namespace {

// An anonymous pipe has no timed read: the bytes waiting are asked for between short pauses.
constexpr auto kPollPause = std::chrono::milliseconds(10);

}  // namespace

Result<std::string> read_pipe_line(platform::NativeHandle read_end,
                                   std::chrono::steady_clock::time_point deadline) {
  const auto pipe = reinterpret_cast<HANDLE>(read_end);
  std::string received;
  for (;;) {
    if (const auto end = received.find('\n'); end != std::string::npos) {
      // A program's text-mode stdout ends its lines with "\r\n".
      const bool carriage_return = end > 0 && received[end - 1] == '\r';
      return received.substr(0, carriage_return ? end - 1 : end);
    }
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) {
      return fail("The engine ended before it was listening");
    }
    if (waiting == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail("The engine did not report listening within 30 s");
      }
      std::this_thread::sleep_for(kPollPause);
      continue;
    }
    char chunk[256];
    DWORD read = 0;
    if (!ReadFile(pipe, chunk, std::min<DWORD>(waiting, sizeof chunk), &read, nullptr) || read == 0) {
      return fail("The engine ended before it was listening");
    }
    received.append(chunk, read);
  }
}

}  // namespace vellumo::testing

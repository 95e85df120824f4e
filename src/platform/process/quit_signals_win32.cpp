#include "platform/process/quit_signals.h"

#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/system_error_win32.h"

namespace vellumo::platform {

namespace {

// Set once before the handler is installed, then only read (by the system's handler thread).
std::function<void()>& quit_callback() {
  static std::function<void()> callback;
  return callback;
}

// The system calls this on a thread of its own for every console control event.
BOOL WINAPI on_console_control(DWORD control_type) {
  switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      quit_callback()();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::expected<void, std::string> watch_quit_signals(std::function<void()> on_quit_request) {
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) {
    return std::unexpected(std::string("Quit signals are already watched"));
  }
  quit_callback() = std::move(on_quit_request);
  if (!SetConsoleCtrlHandler(on_console_control, TRUE)) {
    return std::unexpected(win32::last_error_text("Cannot install the console control handler"));
  }
  return {};
}

}  // namespace vellumo::platform

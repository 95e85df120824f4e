#pragma once
// Ending the application on the user's or the system's request.
#include <functional>

namespace vellumo::shell {

// Records the diagnostic event "desktop_quit_requested", runs `before_exit` (the tray records
// the window's layout there) and ends the event loop with exit code 0.
// REQUIRES: on the main thread, with the event loop running.
void request_desktop_quit(const std::function<void()>& before_exit = {});

// While an instance lives, SIGINT and SIGTERM (POSIX) or the console's Ctrl+C, Ctrl+Break and
// close (Windows) call request_desktop_quit on the main thread. A request arriving after the
// instance is gone is dropped. Failing to install the watch is reported on standard error and
// leaves the default handling (the process ends at once). REQUIRES: one instance per process,
// made on the main thread after the QApplication.
class QuitSignalForwarding {
 public:
  QuitSignalForwarding();
  ~QuitSignalForwarding();
  QuitSignalForwarding(const QuitSignalForwarding&) = delete;
  QuitSignalForwarding& operator=(const QuitSignalForwarding&) = delete;
};

}  // namespace vellumo::shell

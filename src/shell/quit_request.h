#pragma once
// Ending the application on the user's or the system's request.
#include <functional>

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::shell {

class WindowLayoutKeeper;

// The application's quit on the main thread: app::quit_desktop() with the main window's layout
// recorded at once (none without `layout`), ending the event loop with exit code 0.
// REQUIRES: on the main thread, with the event loop running.
void request_desktop_quit(core::RuntimeState& state, WindowLayoutKeeper* layout);

// Posts the quit of the living QuitSignalForwarding to the main thread; callable from any
// thread. Answers false when no event loop takes the request (no QuitSignalForwarding lives).
bool post_desktop_quit();

// While an instance lives, post_desktop_quit() runs `quit` on the main thread, and SIGINT and
// SIGTERM (POSIX) or the console's Ctrl+C, Ctrl+Break and close (Windows) post it. A request
// arriving after the instance is gone is dropped. Failing to install the watch is reported on
// standard error and leaves the default handling (the process ends at once). REQUIRES: one
// instance per process, made on the main thread after the QApplication.
class QuitSignalForwarding {
 public:
  explicit QuitSignalForwarding(std::function<void()> quit);
  ~QuitSignalForwarding();
  QuitSignalForwarding(const QuitSignalForwarding&) = delete;
  QuitSignalForwarding& operator=(const QuitSignalForwarding&) = delete;
};

}  // namespace vellumo::shell

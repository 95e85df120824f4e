#pragma once
// The operating system's requests to end the application, turned into an ordinary callback.
#include <expected>
#include <functional>
#include <string>

namespace vellumo::platform {

// From now on, calls `on_quit_request` each time the process is asked to end: SIGINT or SIGTERM
// on POSIX; Ctrl+C, Ctrl+Break, closing the console, log-off or shut-down on Windows. The
// callback runs on a thread of the watcher's own, never inside a signal handler, so it may take
// locks and post work to other threads; it should return quickly. Windows ends the process
// shortly after the callback returns for the console-close, log-off and shut-down requests.
// REQUIRES: called at most once per process. Errors: the operating system's reason when the
// watch cannot be installed ("Quit signals are already watched" on a second call).
std::expected<void, std::string> watch_quit_signals(std::function<void()> on_quit_request);

}  // namespace vellumo::platform

#pragma once
// The setup hook: wires the desktop face to the core once the event loop is ready.
#include <functional>
#include <memory>

#include "app/startup.h"
#include "core/async_runtime.h"

class QSystemTrayIcon;

namespace vellumo::shell {

class MainWindow;

// In this order: registers the default decision script from the executable's folder; stores
// the window's event sink as the application handle in RuntimeState (skipped silently when
// that lock has failed) and the desktop's quit as the update's way to end the application;
// retitles the window "Vellumo <version> — local inference runtime";
// puts the window back where window-layout.json says and arms the recording of its layout
// (WindowLayoutKeeper::restore_and_arm); builds the tray (build_tray), whose "Check for
// updates" spawns update::run_tray_update_check on `runtime` and whose "Quit Vellumo" runs
// `quit`; starts the background services on `runtime`. Answers the tray icon, which the
// caller keeps for the life of the application (null without a tray host).
// REQUIRES: called once, on the main thread, with the event loop running; `window` outlives
// the tray icon.
std::unique_ptr<QSystemTrayIcon> setup_desktop_shell(MainWindow& window,
                                                     const core::ManagedStates& states,
                                                     core::AsyncRuntime& runtime,
                                                     std::function<void()> quit);

}  // namespace vellumo::shell

#pragma once
// The setup hook: wires the desktop face to the core once the event loop is ready.
#include <memory>

#include "core/async_runtime.h"
#include "core/startup.h"

class QSystemTrayIcon;

namespace vellumo::shell {

class MainWindow;

// In this order: registers the default decision script from the executable's folder; stores
// the window's event sink as the application handle in RuntimeState (skipped silently when
// that lock has failed); retitles the window "Vellumo <version> — local inference runtime";
// puts the window back where window-layout.json says and arms its layout recording
// (WindowLayoutKeeper::restore_and_arm); builds the tray; starts the background services on
// `runtime`. Answers the tray icon, which the caller keeps for the life of the application
// (null without a tray host).
// REQUIRES: called once, on the main thread, with the event loop running.
std::unique_ptr<QSystemTrayIcon> setup_desktop_shell(MainWindow& window,
                                                     const core::ManagedStates& states,
                                                     core::AsyncRuntime& runtime);

}  // namespace vellumo::shell

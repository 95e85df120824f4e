#pragma once

namespace vellumo::shell {

// Prepares the environment that Qt and its browser engine read at start-up.
// - No display (DISPLAY and WAYLAND_DISPLAY unset) and no platform chosen (QT_QPA_PLATFORM
//   unset): QT_QPA_PLATFORM becomes "offscreen", so the application runs on a headless machine,
//   and the browser engine renders without a GPU.
// - Running as root: the browser engine's sandbox is turned off, since Chromium refuses to
//   start as root with it.
// - Always: the browser engine makes no network calls of its own (background networking,
//   component updates, sync).
// Flags already in QTWEBENGINE_CHROMIUM_FLAGS are kept. REQUIRES: called before QApplication
// exists and before any other thread reads the environment.
void prepare_qt_environment();

}  // namespace vellumo::shell

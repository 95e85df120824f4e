#pragma once
#include <vector>

#include "base/build_settings.h"

namespace vellumo::shell {

// Prepares the environment that Qt and its browser engine read at start-up.
// - No display (DISPLAY and WAYLAND_DISPLAY unset) and no platform chosen (QT_QPA_PLATFORM
//   unset): QT_QPA_PLATFORM becomes "offscreen", so the application runs on a headless machine,
//   and the browser engine renders without a GPU.
// - Running as root: the browser engine's sandbox is turned off, since Chromium refuses to
//   start as root with it.
// - Always: the browser engine makes no network calls of its own (background networking,
//   component updates, sync).
// - Unless `remote_debugging_allowed` (a build with the test hooks): the browser engine's remote
//   debugging is cleared, so no other program can drive the page: QTWEBENGINE_REMOTE_DEBUGGING
//   is removed and every --remote-debugging flag leaves QTWEBENGINE_CHROMIUM_FLAGS.
// Other flags already in QTWEBENGINE_CHROMIUM_FLAGS are kept. REQUIRES: called before
// QApplication exists and before any other thread reads the environment.
void prepare_qt_environment(bool remote_debugging_allowed = build_settings::test_hooks);

// The command-line arguments for QApplication: `argv` (argc of them, then the null that ends
// argv), without any that starts with "--remote-debugging" unless `remote_debugging_allowed`.
std::vector<char*> qt_arguments(int argc, char* argv[],
                                bool remote_debugging_allowed = build_settings::test_hooks);

}  // namespace vellumo::shell

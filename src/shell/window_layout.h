#pragma once
// The main window's place: put back at start-up, recorded in window-layout.json.
#include "core/window_layout_file.h"

class QWidget;

namespace vellumo::shell {

// Keeps one top-level window's place between runs. A place is the window's normal geometry
// (Qt's, without the frame) and the work area of its screen, both in the screen's physical
// pixels: a position of Qt's device-independent coordinates is the screen's origin plus the
// offset from it times the screen's device pixel ratio. Recording stays off until
// restore_and_arm() has run, so the restore's own moves are never recorded. Every failure is
// silent. Lives on the main thread. REQUIRES: the window outlives the keeper.
class WindowLayoutKeeper {
 public:
  explicit WindowLayoutKeeper(QWidget& window);

  // Called once at start-up, with the window shown: puts the window back where
  // window-layout.json says (on the monitor it was on, or fitted to the monitor chosen instead:
  // core::restore_monitor() and core::fit_layout_to_monitor()), with its maximized, full-screen
  // and decorated states; then arms the recording, and when the file holds no usable layout,
  // records the current place at once.
  void restore_and_arm();

  // Records the window's place at once when armed, while the window is visible and not
  // minimized; a place equal to the one in the file is not written again.
  void record_now();

 private:
  void restore();

  QWidget& window_;
  core::WindowLayoutWriter writer_;
  bool armed_ = false;
};

}  // namespace vellumo::shell

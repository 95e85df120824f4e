#pragma once
// The main window's place: put back at start-up, recorded in window-layout.json as the window
// moves, changes size or screen, loses the focus, hides or quits.
#include <QObject>

#include "core/window_layout/layout_save_state.h"
#include "shell/qt_placement_window.h"

class QEvent;
class QWidget;

namespace vellumo::shell {

// Keeps one top-level window's place between runs through the layout writer `state`
// (core::restore_and_arm_window_layout(), core::record_window_layout()). It watches the
// window's events: a move, a resize or a change of screen (and with it of scale) records the
// place unforced, so a drag reaches the file at most once per write interval; losing the focus
// records it forced, so the last place of a drag reaches the file. Nothing is recorded before
// restore_and_arm(), so the restore's own moves never are. Every failure is silent. Lives on
// the main thread. REQUIRES: the window and `state` outlive the keeper.
class WindowLayoutKeeper final : public QObject {
 public:
  explicit WindowLayoutKeeper(QWidget& window,
                              core::LayoutSaveState& state = core::layout_save_state());

  // Called once at start-up, with the window shown: puts the window back where
  // window-layout.json says, arms the recording, and when the file holds no usable layout,
  // records the current place at once.
  void restore_and_arm();

  // Records the window's place at once (core::record_window_layout_now()): for the close
  // button, the tray's hide and the quit.
  void record_now();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  QtPlacementWindow placement_;
  core::LayoutSaveState& state_;
};

}  // namespace vellumo::shell

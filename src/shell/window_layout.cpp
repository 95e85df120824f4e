/*
 * Listens to one window through an event filter and forwards the relevant changes to the layout
 * functions in core, with one placement adapter and one save state shared by restoring and
 * recording.
 */
#include "shell/window_layout.h"

#include <QEvent>
#include <QWidget>

#include "core/window_layout/window_layout_capture.h"
#include "core/window_layout/window_layout_restore.h"

namespace vellumo::shell {

WindowLayoutKeeper::WindowLayoutKeeper(QWidget& window, core::LayoutSaveState& state)
    : window_(window), placement_(window), state_(state) {
  window_.installEventFilter(this);
}

void WindowLayoutKeeper::restore_and_arm() {
  core::restore_and_arm_window_layout(placement_, state_);
}

void WindowLayoutKeeper::record_now() { core::record_window_layout_now(placement_, state_); }

bool WindowLayoutKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_) return false;
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    // Qt tells a widget of a new screen, or a new scale of its screen, with this event.
    case QEvent::ScreenChangeInternal:
      core::record_window_layout(placement_, false, state_);
      break;
    case QEvent::WindowDeactivate:
      core::record_window_layout(placement_, true, state_);
      break;
    default:
      break;
  }
  // False lets the window go on to handle the event itself; true would swallow its moves and
  // resizes.
  return false;
}

}  // namespace vellumo::shell

#pragma once
// The main window "main": the embedded page with its bridge.
#include <memory>

#include <QMainWindow>

#include "core/event_sink.h"
#include "shell/window_bridge.h"
#include "shell/window_config.h"
#include "shell/window_layout.h"

class QWebEngineProfile;
class QWebEngineView;

namespace vellumo::shell {

class GuardedPage;
class PageEventSink;

// The application's only window, made from `config` ("main", at 1440 × 960, at least
// 1080 × 720, titled "Vellumo"): centred on its screen, showing vellumo://localhost/index.html
// with the bridge published to the page over the web channel as `vellumo`. Closing it records
// its layout and only hides it; the application goes on in the tray. Lives on the main thread.
class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // REQUIRES: `profile` outlives the window.
  MainWindow(QWebEngineProfile* profile, const WindowConfig& config, CommandRunner run_command);

  // The handle through which the core sends events to the page; usable from any thread,
  // and harmless after the window is gone (events are then dropped).
  std::shared_ptr<core::EventSink> event_sink() const;

  // Shows the window, restores it from the minimised state and gives it the keyboard focus.
  void show_and_focus();

  // Records the window's layout, then hides the window; what closing it does.
  void hide_to_tray();

  // The window's layout (WindowLayoutKeeper): put back and armed once by the setup hook,
  // recorded whenever the window hides to the tray and by the tray's quit.
  WindowLayoutKeeper& layout() { return layout_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void centre_on_screen();

  QWebEngineView* view_;                       // child of this window
  GuardedPage* page_;                          // child of view_
  WindowBridge* bridge_;                       // child of page_
  std::shared_ptr<PageEventSink> event_sink_;  // posts through the bridge's mailbox
  WindowLayoutKeeper layout_;
};

}  // namespace vellumo::shell

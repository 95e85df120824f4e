#pragma once
// The main window "main": the embedded page with its bridge.
#include <memory>

#include <QMainWindow>

#include "core/event_sink.h"
#include "shell/config/page_grants.h"
#include "shell/window_bridge.h"
#include "shell/window_config.h"
#include "shell/window_layout.h"

class QWebEngineProfile;
class QWebEngineView;

namespace vellumo::shell {

class DialogGate;
class GuardedPage;
class PageEventSink;

// The application's only window, made from `config` ("main", at 1440 × 960, at least
// 1080 × 720, titled "Vellumo"): centred on its screen, showing vellumo://localhost/index.html
// with the bridge published to the page over the web channel as `vellumo` and the page's
// `vellumoShell` (page_bridge_script()) in every document. Closing it records its layout and
// only hides it (hide_window_to_tray()); the process, the tray and the API go on. Lives on the
// main thread.
class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // `grants` are the page's (checked for the window's label), `dialogs` holds the page's calls
  // back while a dialog is open. REQUIRES: `profile`, `grants` and `dialogs` outlive the window.
  MainWindow(QWebEngineProfile* profile, const WindowConfig& config, const PageGrants& grants,
             CommandRunner run_command, DialogGate& dialogs);

  // The handle through which the core sends events to the page; usable from any thread,
  // and harmless after the window is gone (events are then dropped).
  std::shared_ptr<core::EventSink> event_sink() const;

  // The window's layout (WindowLayoutKeeper, on the process's layout writer): put back and
  // armed once by the setup hook, recorded as the window moves, changes size or screen and
  // loses the focus, when it closes or hides to the tray, and by the quit.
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

/*
 * Builds the window around a web view, connects the page to the bridge and starts loading it.
 * Commands and events cross the same bridge object, and closing the window takes the hiding route
 * instead.
 */
#include "shell/main_window.h"

#include <utility>

#include <QCloseEvent>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "shell/guarded_page.h"
#include "shell/page_bridge_script.h"
#include "shell/page_event_sink.h"
#include "shell/page_scheme.h"
#include "shell/tray.h"

namespace vellumo::shell {

// The page needs the view, the bridge the page and the event sink the bridge's mailbox, so the
// members' declaration order matters.
MainWindow::MainWindow(QWebEngineProfile* profile, const WindowConfig& config,
                       const PageGrants& grants, CommandRunner run_command, DialogGate& dialogs)
    : view_(new QWebEngineView(this)),
      page_(new GuardedPage(profile, view_)),
      bridge_(new WindowBridge(page_, config.label.toStdString(), grants, std::move(run_command),
                               dialogs, page_)),
      event_sink_(std::make_shared<PageEventSink>(bridge_->mailbox())),
      layout_(*this) {
  setObjectName(config.label);
  setWindowTitle(config.title);
  resize(config.size);
  setMinimumSize(config.minimum_size);
  auto* channel = new QWebChannel(page_);
  channel->registerObject("vellumo", bridge_);
  page_->setWebChannel(channel);
  page_->scripts().insert(page_bridge_script());
  view_->setPage(page_);
  setCentralWidget(view_);
  centre_on_screen();
  // Loading comes last, so that the first document already finds the channel and the injected
  // script.
  page_->load(page_start_url());
}

std::shared_ptr<core::EventSink> MainWindow::event_sink() const { return event_sink_; }

void MainWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps Qt from closing the window itself.
  event->ignore();
  hide_window_to_tray(*this, layout_);
}

void MainWindow::centre_on_screen() {
  const QRect available = screen()->availableGeometry();
  // On a 1920 × 1040 area at the origin, a 1440 × 960 window moves to (959 - 719, 519 - 479) =
  // (240, 40).
  move(available.center() - rect().center());
}

}  // namespace vellumo::shell

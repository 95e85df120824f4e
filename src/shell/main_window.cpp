#include "shell/main_window.h"

#include <utility>

#include <QCloseEvent>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineView>

#include "shell/guarded_page.h"
#include "shell/page_event_sink.h"
#include "shell/page_scheme.h"

namespace vellumo::shell {

MainWindow::MainWindow(QWebEngineProfile* profile, const WindowConfig& config,
                       CommandRunner run_command)
    : view_(new QWebEngineView(this)),
      page_(new GuardedPage(profile, view_)),
      bridge_(new WindowBridge(page_, std::move(run_command), page_)),
      event_sink_(std::make_shared<PageEventSink>(bridge_->mailbox())),
      layout_(*this) {
  setObjectName(config.label);
  setWindowTitle(config.title);
  resize(config.size);
  setMinimumSize(config.minimum_size);
  auto* channel = new QWebChannel(page_);
  channel->registerObject("vellumo", bridge_);
  page_->setWebChannel(channel);
  view_->setPage(page_);
  setCentralWidget(view_);
  centre_on_screen();
  page_->load(page_start_url());
}

std::shared_ptr<core::EventSink> MainWindow::event_sink() const { return event_sink_; }

void MainWindow::show_and_focus() {
  show();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void MainWindow::hide_to_tray() {
  layout_.record_now();
  hide();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide_to_tray();
}

void MainWindow::centre_on_screen() {
  const QRect available = screen()->availableGeometry();
  move(available.center() - rect().center());
}

}  // namespace vellumo::shell

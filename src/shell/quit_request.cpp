#include "shell/quit_request.h"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/desktop_quit.h"
#include "base/guarded.h"
#include "base/log.h"
#include "platform/process/quit_signals.h"
#include "shell/window_layout.h"

namespace vellumo::shell {

namespace {

// Where quit requests are posted, and what they run there.
struct QuitReceiver {
  QCoreApplication* application = nullptr;  // null outside a QuitSignalForwarding's life
  std::function<void()> quit;
};

// Held under the lock while posting, so the application is never used after it is gone.
Guarded<QuitReceiver>& quit_receiver() {
  static Guarded<QuitReceiver> receiver("Quit receiver lock failed");
  return receiver;
}

// Runs on the platform's watcher thread.
void post_quit_request() { (void)post_desktop_quit(); }

}  // namespace

void request_desktop_quit(core::RuntimeState& state, WindowLayoutKeeper* layout) {
  app::quit_desktop(
      state,
      [layout] {
        if (layout != nullptr) layout->record_now();
      },
      [](int exit_code) { QCoreApplication::exit(exit_code); });
}

bool post_desktop_quit() {
  const auto posted = quit_receiver().with([](const QuitReceiver& receiver) {
    return receiver.application != nullptr &&
           QMetaObject::invokeMethod(receiver.application, receiver.quit, Qt::QueuedConnection);
  });
  return posted && *posted;
}

QuitSignalForwarding::QuitSignalForwarding(std::function<void()> quit) {
  (void)quit_receiver().set(QuitReceiver{QCoreApplication::instance(), std::move(quit)});
  if (auto watching = platform::watch_quit_signals(post_quit_request); !watching) {
    log_error("Cannot watch quit signals: {}", watching.error());
  }
}

QuitSignalForwarding::~QuitSignalForwarding() { (void)quit_receiver().set(QuitReceiver{}); }

}  // namespace vellumo::shell

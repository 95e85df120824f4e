#include "shell/quit_request.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <nlohmann/json.hpp>

#include "base/guarded.h"
#include "base/log.h"
#include "core/diagnostics.h"
#include "platform/quit_signals.h"

namespace vellumo::shell {

namespace {

// The application object quit requests are posted to; null outside a QuitSignalForwarding's
// life. Held under the lock while posting so the application is never used after it is gone.
Guarded<QCoreApplication*>& quit_receiver() {
  static Guarded<QCoreApplication*> receiver("Quit receiver lock failed", nullptr);
  return receiver;
}

// Runs on the platform's watcher thread.
void post_quit_request() {
  (void)quit_receiver().with([](QCoreApplication* application) {
    if (application == nullptr) return;
    QMetaObject::invokeMethod(
        application, [] { request_desktop_quit(); }, Qt::QueuedConnection);
  });
}

}  // namespace

void request_desktop_quit(const std::function<void()>& before_exit) {
  core::record_diagnostic_event("desktop_quit_requested", nlohmann::json::object());
  if (before_exit) before_exit();
  QCoreApplication::exit(0);
}

QuitSignalForwarding::QuitSignalForwarding() {
  (void)quit_receiver().set(QCoreApplication::instance());
  if (auto watching = platform::watch_quit_signals(post_quit_request); !watching) {
    log_error("Cannot watch quit signals: {}", watching.error());
  }
}

QuitSignalForwarding::~QuitSignalForwarding() { (void)quit_receiver().set(nullptr); }

}  // namespace vellumo::shell

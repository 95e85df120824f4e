// Events per second from push_inference_event to the page's handler: the real main window on
// Qt's offscreen platform with a page (page_event_page/) whose one handler counts the
// "inference-log" events it gets through vellumoShell.listen. Each run pushes --events entries
// from one thread as fast as it can and ends when the page has counted them all; the time runs
// from the first push to the page's last count, so it holds the push, the payload's JSON on the
// main thread, the web channel and the handler. The page's count is read every millisecond.
//
// Usage: vellumo_page_event_bench [--events N] [--runs R]   (defaults 20000 and 5)
// Prints each run's events per second and the median. Exit code 0, or 2 for a bad command line
// or a page that does not load.
#include <fmt/format.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/queue/request_queue.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "shell/assets/page_policy.h"
#include "shell/config/page_grants.h"
#include "shell/dialog_gate.h"
#include "shell/main_window.h"
#include "shell/page_profile.h"
#include "shell/page_scheme.h"
#include "shell/qt_environment.h"

namespace vellumo::shell {
// Defined by the source the build generates from page_event_page/.
EmbeddedUiAssetSet bench_page_assets();
}  // namespace vellumo::shell

namespace {

namespace core = vellumo::core;
namespace shell = vellumo::shell;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int events = 20000;
  int runs = 5;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) return false;
    if (name == "--events") {
      options.events = value;
    } else if (name == "--runs") {
      options.runs = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

// Runs the event loop until `done` holds, asking `page` for `expression` every millisecond;
// whether it came to hold within a minute (a liveness bound only).
bool wait_until(QWebEnginePage& page, const QString& expression,
                const std::function<bool(const QVariant&)>& done) {
  QEventLoop loop;
  QTimer poll;
  bool finished = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    page.runJavaScript(expression, [&finished, &loop, &done](const QVariant& value) {
      if (finished || !done(value)) return;
      finished = true;
      loop.quit();
    });
  });
  poll.start(1ms);
  QTimer::singleShot(1min, &loop, &QEventLoop::quit);
  loop.exec();
  return finished;
}

double events_per_second(core::RuntimeState& state, QWebEnginePage& page, int events) {
  page.runJavaScript("window.count = 0");
  (void)wait_until(page, "window.count", [](const QVariant& count) { return count.toInt() == 0; });
  const auto started = Clock::now();
  std::thread pusher([&state, events] {
    for (int n = 0; n < events; ++n) {
      core::push_inference_event(state,
                                 core::InferenceLogEntry("req-1", core::LogLevel::info, "stream",
                                                         fmt::format("bench entry {}", n)));
    }
  });
  (void)wait_until(page, "window.count",
                   [events](const QVariant& count) { return count.toInt() >= events; });
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  pusher.join();
  return events / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    fmt::print(stderr, "usage: vellumo_page_event_bench [--events N] [--runs R]\n");
    return 2;
  }
  // No data folder: the page's profile keeps nothing on disk.
  ::unsetenv("LOCALAPPDATA");
  shell::prepare_qt_environment();
  shell::register_page_scheme();
  QApplication application(argc, argv);
  const shell::EmbeddedUiAssetSet assets = shell::bench_page_assets();
  const std::string policy(shell::configured_content_security_policy());
  shell::PageProfile profile(assets, policy);
  const shell::PageGrants grants = shell::page_grants();
  shell::DialogGate dialogs;
  shell::MainWindow window(
      profile.profile(), shell::WindowConfig{}, grants,
      [](const std::string&, nlohmann::json, core::CommandCompletion) {}, dialogs);
  QWebEnginePage& page = *window.findChild<QWebEngineView*>()->page();
  core::RuntimeStateInit init;
  init.request_queue = std::make_shared<vellumo::api::RequestQueue>();
  core::RuntimeState state(std::move(init));
  (void)state.app_handle.set(window.event_sink());
  if (!wait_until(page, "window.listening === true",
                  [](const QVariant& ready) { return ready.toBool(); })) {
    fmt::print(stderr, "the page did not load or did not subscribe\n");
    return 2;
  }

  std::vector<double> rates;
  for (int run = 0; run < options.runs; ++run) {
    rates.push_back(events_per_second(state, page, options.events));
    fmt::print("run {}: {:.0f} events/s\n", run + 1, rates.back());
  }
  std::ranges::sort(rates);
  fmt::print("median of {} runs of {} events: {:.0f} events/s\n", options.runs, options.events,
             rates[rates.size() / 2]);
  return 0;
}

#include "unit/shell/page_script.h"

#include <chrono>
#include <memory>
#include <optional>

#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>

namespace vellumo::testing {

namespace {

using namespace std::chrono_literals;

constexpr auto kLivenessBound = 60s;
constexpr auto kPollInterval = 10ms;

}  // namespace

bool wait_for_load(QWebEnginePage& page) {
  QEventLoop loop;
  bool loaded = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
    loaded = ok;
    loop.quit();
  });
  QTimer::singleShot(kLivenessBound, &loop, &QEventLoop::quit);
  loop.exec();
  return loaded;
}

nlohmann::json evaluate(QWebEnginePage& page, const std::string& expression) {
  // The answer lands in a global once the promise has settled; the test polls for it. A poll
  // answered after the wait has ended finds the state done and touches nothing else.
  struct State {
    std::optional<nlohmann::json> answer;
  };
  const auto state = std::make_shared<State>();
  page.runJavaScript(QString::fromStdString(
      "window.__testAnswer = undefined; Promise.resolve().then(() => (" + expression +
      ")).then((value) => { window.__testAnswer = JSON.stringify({value}); }, (error) => {"
      " window.__testAnswer = JSON.stringify({error: String(error)}); }); true"));
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&page, &loop, state] {
    page.runJavaScript("window.__testAnswer", [&loop, state](const QVariant& text) {
      if (state->answer || text.isNull() || !text.isValid()) return;
      state->answer = nlohmann::json::parse(text.toString().toStdString());
      loop.quit();
    });
  });
  QTimer::singleShot(kLivenessBound, &loop, &QEventLoop::quit);
  poll.start(kPollInterval);
  loop.exec();
  if (!state->answer) {
    state->answer = nlohmann::json();  // later polls are ignored
    return nullptr;
  }
  const nlohmann::json answer = *state->answer;
  if (answer.contains("error")) return {{"error", answer["error"]}};
  return answer.value("value", nlohmann::json());
}

}  // namespace vellumo::testing

// Events emitted on another thread reach the page in order, their payloads built on the main
// thread; a payload that cannot be built is dropped without holding up the ones after it.
#include "shell/page_event_sink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/window_bridge.h"
#include "unit/shell/offscreen_qt_fixture.h"

namespace vellumo::shell {
namespace {

using vellumo::testing::offscreen_screen;

class PageEventSinkTest : public vellumo::testing::OffscreenQtTest {};

TEST_F(PageEventSinkTest, BuildsPayloadsOnTheMainThreadInEmissionOrder) {
  start_qt({offscreen_screen("Main", 0, 0, 1280, 800)});
  WindowBridge bridge(nullptr, [](const std::string&, nlohmann::json, core::CommandCompletion) {},
                      nullptr);
  std::vector<std::pair<QString, QString>> delivered;
  QObject::connect(&bridge, &WindowBridge::pageEvent,
                   [&](const QString& name, const QString& payload) {
                     delivered.emplace_back(name, payload);
                   });
  PageEventSink sink(bridge.mailbox());
  QThread* const main_thread = QThread::currentThread();
  std::vector<bool> built_on_main;

  std::thread emitter([&] {
    sink.emit("inference-log", [&] {
      built_on_main.push_back(QThread::currentThread() == main_thread);
      return nlohmann::ordered_json{{"id", 1}, {"message", "réponse"}};
    });
    sink.emit("inference-log", []() -> nlohmann::ordered_json {
      throw std::runtime_error("no payload");
    });
    sink.emit("runtime-progress", [&] {
      built_on_main.push_back(QThread::currentThread() == main_thread);
      return nlohmann::ordered_json{{"stage", "loading"}, {"percent", 40}};
    });
  });
  emitter.join();
  EXPECT_TRUE(delivered.empty());
  QCoreApplication::processEvents();

  const std::vector<std::pair<QString, QString>> expected = {
      {"inference-log", QString::fromUtf8(R"({"id":1,"message":"réponse"})")},
      {"runtime-progress", R"({"stage":"loading","percent":40})"},
  };
  EXPECT_EQ(delivered, expected);
  EXPECT_EQ(built_on_main, std::vector<bool>({true, true}));
}

}  // namespace
}  // namespace vellumo::shell

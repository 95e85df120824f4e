// Events emitted on another thread reach the page in order, their payloads built on the main
// thread, and only those of events the page listens to; a payload that cannot be built is dropped
// without holding up the ones after it.
#include "shell/page_event_sink.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/config/page_grants.h"
#include "shell/dialog_gate.h"
#include "shell/window_bridge.h"
#include "unit/shell/fixture_profile.h"

namespace vellumo::shell {
namespace {

class PageEventSinkTest : public vellumo::testing::FixtureProfileTest {};

TEST_F(PageEventSinkTest, BuildsPayloadsOfListenedEventsOnTheMainThreadInEmissionOrder) {
  ASSERT_TRUE(start_with_fixture_page());
  const PageGrants grants = page_grants();
  DialogGate dialogs;
  // Commands play no part here, so the handler does nothing and never completes a call.
  WindowBridge bridge(
      &page(), "main", grants, [](const std::string&, nlohmann::json, core::CommandCompletion) {},
      dialogs, nullptr);
  // Listening is set up before anything is emitted; hf-download-progress is left out on purpose.
  ASSERT_TRUE(bridge.listen("inference-log"));
  ASSERT_TRUE(bridge.listen("runtime-progress"));
  std::vector<std::pair<QString, QString>> delivered;
  QObject::connect(&bridge, &WindowBridge::pageEvent,
                   [&](const QString& name, const QString& payload) {
                     delivered.emplace_back(name, payload);
                   });
  PageEventSink sink(bridge.mailbox());
  QThread* const main_thread = QThread::currentThread();
  // These are neither atomic nor locked. That holds because the builders are expected to run on
  // the main thread, after the emitter has been joined.
  std::vector<bool> built_on_main;
  int unheard_builds = 0;

  std::thread emitter([&] {
    sink.emit("inference-log", [&] {
      built_on_main.push_back(QThread::currentThread() == main_thread);
      return nlohmann::ordered_json{{"id", 1}, {"message", "réponse"}};
    });
    // The throwing payload sits between two good ones, so the later runtime-progress shows that
    // the queue carries on after it.
    sink.emit("inference-log", []() -> nlohmann::ordered_json {
      throw std::runtime_error("no payload");
    });
    sink.emit("hf-download-progress", [&] {
      ++unheard_builds;
      return nlohmann::ordered_json{{"status", "download"}};
    });
    sink.emit("runtime-progress", [&] {
      built_on_main.push_back(QThread::currentThread() == main_thread);
      return nlohmann::ordered_json{{"stage", "loading"}, {"percent", 40}};
    });
  });
  // Once joined, all four emits have returned, yet nothing is delivered: the main thread has not
  // processed events since. The single processEvents below must then deliver everything.
  emitter.join();
  EXPECT_TRUE(delivered.empty());
  QCoreApplication::processEvents();

  // Compared as exact text: ordered_json keeps the members in insertion order, and "é" arrives as
  // itself, not as an escape.
  const std::vector<std::pair<QString, QString>> expected = {
      {"inference-log", QString::fromUtf8(R"({"id":1,"message":"réponse"})")},
      {"runtime-progress", R"({"stage":"loading","percent":40})"},
  };
  EXPECT_EQ(delivered, expected);
  // Exactly two entries, one for each delivered event; the throwing builder records nothing.
  EXPECT_EQ(built_on_main, std::vector<bool>({true, true}));
  EXPECT_EQ(unheard_builds, 0) << "no page listens to hf-download-progress";
}

}  // namespace
}  // namespace vellumo::shell

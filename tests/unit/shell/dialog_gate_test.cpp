// Calls one at a time: a call the page sends while a dialog's nested event loop runs starts only
// once the dialog has closed, the waiting calls then start and answer in arrival order, and
// events keep reaching the page while the dialog is open.
#include "shell/dialog_gate.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFuture>
#include <QTimer>
#include <string>
#include <vector>

#include "shell/config/page_grants.h"
#include "shell/page_event_sink.h"
#include "shell/window_bridge.h"
#include "unit/shell/fixture_profile.h"

namespace vellumo::shell {
namespace {

class DialogGateTest : public vellumo::testing::FixtureProfileTest {};

TEST_F(DialogGateTest, CallsSentWhileADialogIsOpenStartAfterItClosesAndAnswerInOrder) {
  ASSERT_TRUE(start_with_fixture_page());
  const PageGrants grants = page_grants();
  DialogGate dialogs;
  std::vector<std::string> started;
  std::vector<std::string> started_while_open;
  std::vector<QString> events_while_open;
  std::vector<QFuture<QString>> calls;
  WindowBridge* bridge_of_runner = nullptr;
  QEventLoop* open_dialog = nullptr;

  // "choose_model" shows a scripted dialog: while its nested loop runs, two more calls arrive
  // and then an event is sent; the dialog closes once the event has reached the page.
  const CommandRunner runner = [&](const std::string& command, nlohmann::json,
                                   core::CommandCompletion done) {
    started.push_back(command);
    if (command == "choose_model") {
      const DialogGate::Open open(dialogs);
      QEventLoop dialog_loop;
      open_dialog = &dialog_loop;
      PageEventSink sink(bridge_of_runner->mailbox());
      QTimer::singleShot(0, &dialog_loop, [&] {
        calls.push_back(bridge_of_runner->invoke("get_app_version", "{}"));
        calls.push_back(bridge_of_runner->invoke("get_language_policy", "{}"));
        sink.emit("inference-log", [] { return nlohmann::ordered_json{{"id", 7}}; });
      });
      dialog_loop.exec();
      open_dialog = nullptr;
    }
    done(nlohmann::ordered_json(command));
  };
  WindowBridge bridge(&page(), "main", grants, runner, dialogs, nullptr);
  bridge_of_runner = &bridge;
  ASSERT_TRUE(bridge.listen("inference-log"));
  QObject::connect(&bridge, &WindowBridge::pageEvent, [&](const QString& name, const QString&) {
    if (open_dialog == nullptr) return;
    events_while_open.push_back(name);
    started_while_open = started;
    open_dialog->quit();
  });
  std::vector<QString> answered;

  calls.insert(calls.begin(), bridge.invoke("choose_model", "{}"));
  for (QFuture<QString>& call : calls) {
    call.then([&answered](const QString& envelope) { answered.push_back(envelope); });
  }
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (answered.size() == 3) loop.quit();
  });
  poll.start(10);
  QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
  loop.exec();

  EXPECT_EQ(started_while_open, std::vector<std::string>{"choose_model"});
  EXPECT_EQ(events_while_open, std::vector<QString>{"inference-log"});
  EXPECT_EQ(started,
            (std::vector<std::string>{"choose_model", "get_app_version", "get_language_policy"}));
  EXPECT_EQ(answered,
            (std::vector<QString>{R"({"value":"choose_model"})", R"({"value":"get_app_version"})",
                                  R"({"value":"get_language_policy"})"}));
}

}  // namespace
}  // namespace vellumo::shell

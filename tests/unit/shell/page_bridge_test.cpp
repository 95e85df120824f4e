// The page's `vellumoShell` in the real main window: exactly invoke and listen, there before the
// page's first script; calls answer their values or reject with the command's error text, also
// when made before the channel is ready; events reach every listener in order from any thread,
// and an unlistened event is neither built nor delivered.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QWebEngineView>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/command_registry.h"
#include "core/async_runtime.h"
#include "core/commands/command_context.h"
#include "core/inference_log/inference_log.h"
#include "shell/config/page_grants.h"
#include "shell/dialog_gate.h"
#include "shell/main_window.h"
#include "support/test_state.h"
#include "support/scripted_file_dialog.h"
#include "unit/shell/fixture_profile.h"
#include "unit/shell/page_script.h"

namespace vellumo::shell {
namespace {

using vellumo::testing::evaluate;

// The main window on the fixture page, its commands those of the application's table.
class PageBridgeTest : public vellumo::testing::FixtureProfileTest {
 protected:
  void SetUp() override {
    FixtureProfileTest::SetUp();
    start_with_fixture_profile();
    runtime_.start();
    window_ = std::make_unique<MainWindow>(
        profile(), WindowConfig{}, grants_,
        [this](const std::string& command, nlohmann::json args, core::CommandCompletion done) {
          table_.start(context_, command, std::move(args), std::move(done));
        },
        dialogs_);
    page_ = window_->findChild<QWebEngineView*>()->page();
    ASSERT_TRUE(vellumo::testing::wait_for_load(*page_));
    (void)state_.app_handle.set(window_->event_sink());
  }

  void before_qt_goes() override {
    window_.reset();
    runtime_.stop();
  }

  nlohmann::json in_page(const std::string& expression) { return evaluate(*page_, expression); }

  core::AsyncRuntime runtime_{1, 1};
  core::RuntimeState state_{vellumo::testing::with_request_queue()};
  core::HfDownloadState hf_download_;
  core::AppUpdateState app_update_;
  vellumo::testing::ScriptedFileDialog file_dialog_;
  const core::CommandTable table_ = app::build_command_table();
  core::CommandContext context_{state_, hf_download_, app_update_, runtime_, file_dialog_};
  const PageGrants grants_ = page_grants();
  DialogGate dialogs_;
  std::unique_ptr<MainWindow> window_;
  QWebEnginePage* page_ = nullptr;
};

TEST_F(PageBridgeTest, ThePageFindsTheShellObjectWithExactlyInvokeAndListen) {
  EXPECT_EQ(in_page(R"(({
      seenByPage: window.shellSeenByPage,
      keys: Object.keys(window.vellumoShell),
      frozen: Object.isFrozen(window.vellumoShell),
      channel: typeof window.QWebChannel,
  }))"),
            nlohmann::json({{"seenByPage", "object"},
                            {"keys", {"invoke", "listen"}},
                            {"frozen", true},
                            {"channel", "undefined"}}));
}

TEST_F(PageBridgeTest, InvokeAnswersTheValueOrRejectsWithTheErrorTextAsAString) {
  const nlohmann::json version = {{"appVersion", "0.7.34"}, {"buildRevision", nullptr}};

  EXPECT_EQ(in_page("window.earlyVersion"), version) << "a call made before the channel was ready";
  EXPECT_EQ(in_page("vellumoShell.invoke('get_app_version', {})"), version);
  EXPECT_EQ(in_page("vellumoShell.invoke('get_app_version')"), version);
  EXPECT_EQ(in_page("vellumoShell.invoke('Get_app_version', {}).catch((e) => typeof e + ': ' + e)"),
            "string: Command Get_app_version not found");
  EXPECT_EQ(in_page("vellumoShell.invoke('get_app_version', {n: 1n}).catch((e) => typeof e)"),
            "string");
}

// JavaScript: a promise of `value` once `condition` holds in the page, checked every 20 ms.
std::string once(const std::string& condition, const std::string& value) {
  return "new Promise((resolve) => { const check = () => ((" + condition + ") ? resolve(" + value +
         ") : setTimeout(check, 20)); check(); })";
}

core::InferenceLogEntry entry(int thread, int n) {
  return core::InferenceLogEntry(fmt::format("req-{}", thread), core::LogLevel::info, "test",
                                 fmt::format("{} {}", thread, n));
}

TEST_F(PageBridgeTest, EntriesPushedFromFourThreadsAllArriveEachThreadsInOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2500;
  ASSERT_EQ(in_page(R"(vellumoShell.listen('inference-log', (entry) => {
      (window.got ??= []).push(entry.message);
    }).then(() => true))"),
            true);

  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([this, t] {
      for (int n = 0; n < kEach; ++n) core::push_inference_event(state_, entry(t, n));
    });
  }
  for (std::thread& pusher : pushers) pusher.join();
  const nlohmann::json got = in_page(once("window.got?.length >= 10000", "window.got"));

  ASSERT_EQ(got.size(), std::size_t{kThreads * kEach});
  std::map<int, int> next;
  for (const auto& message : got) {
    int thread = -1;
    int n = -1;
    ASSERT_EQ(std::sscanf(message.get<std::string>().c_str(), "%d %d", &thread, &n), 2);
    EXPECT_EQ(n, next[thread]++) << message;
  }
}

TEST_F(PageBridgeTest, EveryListenerGetsTheEventAndAnUnlistenedOneNoMore) {
  ASSERT_EQ(in_page(R"(Promise.all([
      vellumoShell.listen('inference-log', (entry) => (window.first ??= []).push(entry.id)),
      vellumoShell.listen('inference-log', (entry) => (window.second ??= []).push(entry.id)),
    ]).then(([stopFirst]) => { window.stopFirst = stopFirst; return true; }))"),
            true);
  core::push_inference_event(state_, entry(0, 0));
  ASSERT_EQ(in_page(once("window.second?.length === 1", "window.first")),
            nlohmann::json::array({1}));

  in_page("window.stopFirst()");
  core::push_inference_event(state_, entry(0, 1));
  EXPECT_EQ(in_page(once("window.second?.length === 2", "window.first")),
            nlohmann::json::array({1}));
}

}  // namespace
}  // namespace vellumo::shell

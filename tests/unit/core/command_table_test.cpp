// The window command table: exact name lookup, what reaches the bodies, and where they run.
#include "core/command_table.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "base/version.h"
#include "support/temp_app_data.h"

namespace vellumo::core {
namespace {

// Stands in for the file dialog so that no window opens. The scripted answer is returned on each
// call and is not used up, so a test that wants a different outcome must change it between calls.
class ScriptedDialog final : public FileDialog {
 public:
  // Empty until a test sets it, which a command sees as a dialog the user cancelled.
  std::optional<std::filesystem::path> answer;
  std::string asked_title;

  std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                 const std::vector<FileFilter>&) override {
    asked_title = title;
    return answer;
  }
};

// The gate the test's async command waits behind: a timer that never fires by itself. Set by
// the test that adds the command, and opened with open_gate().
boost::asio::steady_timer* async_gate = nullptr;

// Opens the gate on the run time's (only) io thread: a wait that has begun ends at once, and
// one that begins later does not wait.
void open_gate(AsyncRuntime& runtime) {
  boost::asio::post(runtime.executor(), [] {
    // Done in a posted handler because a steady_timer may not be used from two threads at once,
    // and the waiting coroutine uses it on this same io thread. Setting the expiry cancels a
    // pending wait, and the minimum time point lies in the past, so a later wait completes
    // immediately.
    async_gate->expires_at(std::chrono::steady_clock::time_point::min());
  });
}

std::string this_thread_text() {
  std::ostringstream thread;
  thread << std::this_thread::get_id();
  return thread.str();
}

// Waits behind the gate on the async run time, then answers its arguments and the thread it
// ran on.
boost::asio::awaitable<CommandAnswer> gated_command(CommandContext&, nlohmann::json args) {
  // Moving the expiry ends the wait with operation_aborted. as_tuple returns that code as a value;
  // with plain use_awaitable it would be thrown, and the command would answer a failure instead of
  // its arguments.
  co_await async_gate->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return nlohmann::ordered_json{{"args", args}, {"ranOn", this_thread_text()}};
}

boost::asio::awaitable<CommandAnswer> throwing_command(CommandContext&, nlohmann::json) {
  throw std::runtime_error("the body broke");
  // Never reached, but its presence makes the function a coroutine. Without it the exception would
  // leave the plain call itself, not the awaited body.
  co_return nullptr;
}

class CommandTableTest : public vellumo::testing::TempAppDataTest {
 protected:
  CommandAnswer invoke(std::string_view name,
                       const nlohmann::json& args = nlohmann::json::object()) {
    return table_.invoke(context_, name, args);
  }

  // Members are built in this order and destroyed in reverse, so the run time, state and dialog
  // exist before context_ is made from them and outlive it. The run time is not started here; the
  // async fixture below does that.
  AsyncRuntime runtime_{1, 1};
  RuntimeState state_{RuntimeStateInit{}};
  HfDownloadState hf_download_;
  AppUpdateState app_update_;
  ScriptedDialog dialog_;
  CommandContext context_{state_, hf_download_, app_update_, runtime_, dialog_};
  const CommandTable table_ = build_command_table();
};

TEST_F(CommandTableTest, NamesMatchOnlyExactly) {
  // The near misses are a capital letter, a trailing and a leading space, one character too few
  // and a longer name with the right beginning. A lookup by prefix, or one that trims or folds
  // case, would fail here.
  for (const std::string name : {"Get_app_version", "get_app_version ", " get_app_version",
                                 "get_app_versio", "get_app_version_x", "", "a",
                                 "abcdefghijklmnopqrstuvwxyz_"}) {
    const auto answer = invoke(name);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Command " + name + " not found");
  }
}

TEST_F(CommandTableTest, EveryCommandWithABodyIsRegistered) {
  for (const char* name :
       {"choose_llama_server", "get_app_version", "set_backend_config", "get_autoload_saved_model",
        "set_autoload_saved_model", "get_inference_logs", "clear_inference_logs", "get_token_usage",
        "get_language_policy", "set_language_policy", "get_vl_config", "save_vl_config",
        "check_draft_compatibility"}) {
    const auto answer = invoke(name);
    // Called without arguments, some bodies may refuse. A success is turned into an empty string
    // and a refusal keeps its own text, so just the "not found" answer fails the check.
    EXPECT_NE(answer.has_value() ? std::string() : answer.error(),
              "Command " + std::string(name) + " not found");
  }
}

TEST_F(CommandTableTest, BodyAnswerKeepsItsKeyOrder) {
  const auto answer = invoke("get_app_version");

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"appVersion":")" + std::string(app_version()) + R"(","buildRevision":null})");
}

TEST_F(CommandTableTest, ArgumentRefusalOfTheBodyIsTheAnswer) {
  const auto answer = invoke("set_autoload_saved_model", {{"enabled", "yes"}});

  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(
      "invalid args `enabled` for command `set_autoload_saved_model`: "))
      << answer.error();
}

TEST_F(CommandTableTest, DialogOfTheContextAnswersChooseLlamaServer) {
  dialog_.answer = "/opt/llama/llama-server";

  const auto chosen = invoke("choose_llama_server");

  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, "/opt/llama/llama-server");
  EXPECT_EQ(dialog_.asked_title, "Choose llama-server.exe");
  // The chosen path is not only answered but also stored in the backend configuration.
  EXPECT_EQ(state_.backend_config.get()->llama_server_path, "/opt/llama/llama-server");

  dialog_.answer.reset();
  const auto cancelled = invoke("choose_llama_server");
  ASSERT_TRUE(cancelled) << cancelled.error();
  // Cancelling is a success with a null value, not an error.
  EXPECT_TRUE(cancelled->is_null());
}

TEST_F(CommandTableTest, ABodyThatAnswersAtOnceAnswersBeforeStartReturns) {
  std::optional<CommandAnswer> answered;

  table_.start(context_, "get_app_version", nlohmann::json::object(),
               [&](CommandAnswer answer) { answered = std::move(answer); });

  // Nothing waits between start() and this check, so the callback must already have run on the way
  // through start().
  ASSERT_TRUE(answered);
  ASSERT_TRUE(*answered) << answered->error();
  EXPECT_EQ((**answered)["appVersion"], app_version());
}

// A table of async bodies, "gated" behind a closed gate and "breaks", on the started run time.
class AsyncCommandTableTest : public CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    runtime_.start();
    async_gate = &gate_;
    async_table_.add("gated", gated_command);
    async_table_.add("breaks", throwing_command);
  }

  // Belongs to the derived fixture, so it is destroyed before the inherited runtime_ whose
  // executor it uses. The maximum time point keeps it from expiring until open_gate() moves it.
  boost::asio::steady_timer gate_{runtime_.executor(),
                                  std::chrono::steady_clock::time_point::max()};
  CommandTable async_table_;
};

TEST_F(AsyncCommandTableTest, AnAsyncBodyRunsOnTheAsyncRunTimeAndAnswersWhenItEnds) {
  std::promise<std::pair<CommandAnswer, std::string>> answered;
  auto answer = answered.get_future();

  async_table_.start(context_, "gated", {{"n", 1}}, [&](CommandAnswer result) {
    answered.set_value({std::move(result), this_thread_text()});
  });

  // start() has returned while the body still waits behind the closed gate.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  open_gate(runtime_);
  // Blocks until the callback has fulfilled the promise on the io thread, so the locals that the
  // callback captured by reference are still alive when it runs.
  const auto [result, delivered_on] = answer.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["args"], nlohmann::ordered_json({{"n", 1}}));
  EXPECT_NE(delivered_on, this_thread_text());
  EXPECT_EQ((*result)["ranOn"], delivered_on) << "the answer comes from the body's io thread";
}

TEST_F(AsyncCommandTableTest, InvokeWaitsForAnAsyncBody) {
  // invoke() blocks this thread, so the gate has to be opened from another one. Either order
  // works: if the gate opens first, the body finds an expiry in the past and does not wait.
  std::thread opener([&] { open_gate(runtime_); });

  const auto answer = async_table_.invoke(context_, "gated", {{"n", 2}});
  // Joined before the assertions, because a failing ASSERT returns at once and destroying a
  // joinable thread ends the process.
  opener.join();

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["args"], nlohmann::ordered_json({{"n", 2}}));
}

TEST_F(AsyncCommandTableTest, AnAsyncBodyThatThrowsAnswersTheFailure) {
  const auto answer = async_table_.invoke(context_, "breaks", nlohmann::json::object());

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Command breaks failed: the body broke");
}

}  // namespace
}  // namespace vellumo::core

// The window command table: the fixed list of the 70 commands with their kinds, the registered
// bodies held to it, exact name lookup, what reaches the bodies, and where they run.
#include "app/command_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ranges>
#include <set>
#include <stdexcept>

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
#include "support/test_state.h"
#include "support/scripted_file_dialog.h"

namespace vellumo::core {
namespace {

// The gate the test's async command waits behind: a timer that never fires by itself. Set by
// the test that adds the command, and opened with open_gate().
boost::asio::steady_timer* async_gate = nullptr;

// Opens the gate on the run time's (only) io thread: a wait that has begun ends at once, and
// one that begins later does not wait.
void open_gate(AsyncRuntime& runtime) {
  // The change is posted, not made here, because the timer is also used by the coroutine on the io
  // thread and a steady_timer does not allow concurrent use.
  boost::asio::post(runtime.executor(),
                    [] { async_gate->expires_at(std::chrono::steady_clock::time_point::min()); });
}

std::string this_thread_text() {
  std::ostringstream thread;
  thread << std::this_thread::get_id();
  return thread.str();
}

// Waits behind the gate on the async run time, then answers its arguments and the thread it
// ran on.
boost::asio::awaitable<CommandAnswer> gated_command(CommandContext&, nlohmann::json args) {
  // The opened gate cancels this wait with an error code. as_tuple delivers the code as an ignored
  // result, where use_awaitable alone would throw it and turn the answer into a failure.
  co_await async_gate->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  // The arguments were taken by value, so they live in the coroutine frame and are still there
  // after the wait, whatever the caller did with its own object.
  co_return nlohmann::ordered_json{{"args", args}, {"ranOn", this_thread_text()}};
}

boost::asio::awaitable<CommandAnswer> throwing_command(CommandContext&, nlohmann::json) {
  throw std::runtime_error("the body broke");
  // Unreachable, yet needed: a function without any co_ keyword is no coroutine, and the throw
  // would then happen while the table calls it, before there is anything to await.
  co_return nullptr;
}

// A body that returns its answer directly instead of an awaitable. The registration test uses it
// to offer a plain body where the list asks for an async one.
CommandAnswer answers_at_once(CommandContext&, const nlohmann::json&) { return nullptr; }

TEST(WindowCommandsTest, TheListHoldsTheSeventyCommandsOnceEachWithTheirKinds) {
  std::set<std::string_view> names;
  std::map<CommandKind, int> kinds;
  for (const auto& [name, kind] : window_commands) {
    names.insert(name);
    ++kinds[kind];
    // The bounds are the lengths of names the list may hold; "choose_model", with exactly 12
    // characters, sits on the lower one. A new command with a shorter or longer name means
    // changing these numbers too.
    EXPECT_GE(name.size(), 12u) << name;
    EXPECT_LE(name.size(), 39u) << name;
    EXPECT_TRUE(std::ranges::all_of(name, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    })) << name;
  }
  // The set swallows a repeated name while the kinds are counted per entry. With one name listed
  // twice, 70 entries would leave 69 names here, although the kinds below would still add up to 24
  // + 5 + 41 = 70.
  EXPECT_EQ(names.size(), 70u);
  EXPECT_EQ(kinds[CommandKind::main_thread], 24);
  EXPECT_EQ(kinds[CommandKind::dialog], 5);
  EXPECT_EQ(kinds[CommandKind::async], 41);
  // These are lengths within the 12 to 39 range that no listed name has. Adding a command of, say,
  // 27 characters fails here even when its name is otherwise well formed.
  for (const std::size_t length : {27u, 28u, 31u, 32u, 34u, 35u, 37u, 38u}) {
    EXPECT_FALSE(std::ranges::any_of(names, [&](std::string_view name) {
      return name.size() == length;
    })) << length;
  }
}

CommandKind kind_of(std::string_view name) {
  const auto found = std::ranges::find(window_commands, name, &WindowCommand::name);
  // An unknown name throws, so a misspelt name in a test fails it instead of being compared with
  // some default kind. A throw may stand as one branch of the conditional, whose type then comes
  // from the other branch.
  return found == window_commands.end() ? throw std::out_of_range(std::string(name)) : found->kind;
}

TEST(WindowCommandsTest, DialogsRunOnTheMainThreadAndWaitsForTheDiskOrNetworkAreAsync) {
  for (const char* name : {"choose_model", "choose_llama_server", "choose_draft_model",
                           "preview_moktal_model_file", "hf_choose_folder"}) {
    EXPECT_EQ(kind_of(name), CommandKind::dialog) << name;
  }
  for (const char* name : {"set_vgpu_config", "discover_fast_models", "get_token_usage",
                           "choose_decision_assets", "list_vl_models"}) {
    EXPECT_EQ(kind_of(name), CommandKind::async) << name;
  }
}

TEST(WindowCommandsTest, EveryListedCommandHasABodyOfItsKind) {
  const CommandTable table = app::build_command_table();

  std::map<std::string_view, CommandKind> registered;
  // emplace keeps the first of two equal names, so a double registration would not raise the size
  // checked below; that case is covered by add() refusing it.
  for (const auto& [name, kind] : table.registered()) registered.emplace(name, kind);
  // kind_of() throws for a name outside the list, so this loop checks membership as well as the
  // kind.
  for (const auto& [name, kind] : registered) EXPECT_EQ(kind, kind_of(name)) << name;
  std::set<std::string_view> expected;
  for (const auto& command : window_commands) expected.insert(command.name);
  EXPECT_EQ(registered.size(), 70u);
  // Comparing the whole sets shows which name is missing or extra when the test fails, which the
  // bare count of 70 does not.
  EXPECT_EQ(std::set<std::string_view>(std::views::keys(registered).begin(),
                                       std::views::keys(registered).end()),
            expected);
}

TEST(WindowCommandsTest, ARegistrationOutsideTheListOrOfTheOtherKindIsRefused) {
  CommandTable table;

  EXPECT_THROW(table.add("no_such_command", answers_at_once), std::logic_error);
  // The name is listed, but as async, and the body offered is a plain one.
  EXPECT_THROW(table.add("get_token_usage", answers_at_once), std::logic_error);
  table.add("get_app_version", answers_at_once);
  // The same call succeeded a line earlier, so what is refused is the repetition.
  EXPECT_THROW(table.add("get_app_version", answers_at_once), std::logic_error);
  // Only the accepted registration counts; the three refused ones left no entry behind.
  EXPECT_EQ(table.registered().size(), 1u);
}

class CommandTableTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    // Started for all tests of this fixture, because the full table holds async commands such as
    // get_token_usage, whose bodies need a running io thread before invoke() can answer.
    runtime_.start();
  }

  CommandAnswer invoke(std::string_view name,
                       const nlohmann::json& args = nlohmann::json::object()) {
    return table_.invoke(context_, name, args);
  }

  AsyncRuntime runtime_{1, 1};
  RuntimeState state_{vellumo::testing::with_request_queue()};
  HfDownloadState hf_download_;
  AppUpdateState app_update_;
  vellumo::testing::ScriptedFileDialog dialog_;
  CommandContext context_{state_, hf_download_, app_update_, runtime_, dialog_};
  const CommandTable table_ = app::build_command_table();
};

TEST_F(CommandTableTest, NamesMatchOnlyExactly) {
  // Besides near misses of a real name, the cases include lengths outside the listed range: the
  // empty name, one of a single character and one of 42, where the longest allowed is 39.
  for (const std::string name :
       {"Get_app_version", "get_app_version ", " get_app_version", "get_app_versio",
        "get_app_version_x", "", "a", "abcdefghijklmnopqrstuvwxyz_",
        "a_name_much_longer_than_any_window_command"}) {
    const auto answer = invoke(name);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Command " + name + " not found");
  }
}

TEST_F(CommandTableTest, AListedCommandWithoutABodyIsNotFound) {
  // The table has the full command list but no bodies, so being listed is not enough: the answer
  // has the same text as for an unknown name.
  const CommandTable empty;
  for (const std::string_view name : {"get_app_version", "load_moktal_candidate"}) {
    const auto answer = empty.invoke(context_, name, nlohmann::json::object());
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
  }
}

TEST_F(CommandTableTest, TokenUsageWithoutDaysIsTheNinetyDayReport) {
  // A missing key and an explicit null must mean the same, since both stand for "no value given".
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"days", nullptr}}}) {
    const auto report = invoke("get_token_usage", args);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["days"], 90) << args;
  }
  const auto refused = invoke("get_token_usage", {{"days", -1}});
  ASSERT_FALSE(refused);
  // Only the beginning is compared; it names the argument and the command, and the wording after
  // it is left open.
  EXPECT_THAT(refused.error(),
              ::testing::StartsWith("invalid args `days` for command `get_token_usage`: "));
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
  EXPECT_TRUE(
      answer.error().starts_with("invalid args `enabled` for command `set_autoload_saved_model`: "))
      << answer.error();
}

TEST_F(CommandTableTest, DialogOfTheContextAnswersChooseLlamaServer) {
  dialog_.answer = "/opt/llama/llama-server";

  const auto chosen = invoke("choose_llama_server");

  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, "/opt/llama/llama-server");
  EXPECT_EQ(dialog_.asked_title, "Choose llama-server.exe");
  EXPECT_EQ(state_.backend_config.get()->llama_server_path, "/opt/llama/llama-server");

  // The dialog hands out the same answer until it is changed, so it has to be emptied to play a
  // cancelled choice.
  dialog_.answer.reset();
  const auto cancelled = invoke("choose_llama_server");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());
}

TEST_F(CommandTableTest, ABodyThatAnswersAtOnceAnswersBeforeStartReturns) {
  std::optional<CommandAnswer> answered;

  table_.start(context_, "get_app_version", nlohmann::json::object(),
               [&](CommandAnswer answer) { answered = std::move(answer); });

  ASSERT_TRUE(answered);
  ASSERT_TRUE(*answered) << answered->error();
  EXPECT_EQ((**answered)["appVersion"], app_version());
}

// The list of the test's own async commands.
constexpr WindowCommand kAsyncCommands[] = {{"gated", CommandKind::async},
                                            {"breaks", CommandKind::async}};

// A table of async bodies, "gated" behind a closed gate and "breaks", on the started run time.
class AsyncCommandTableTest : public CommandTableTest {
 protected:
  void SetUp() override {
    CommandTableTest::SetUp();
    async_gate = &gate_;
    async_table_.add("gated", gated_command);
    async_table_.add("breaks", throwing_command);
  }

  boost::asio::steady_timer gate_{runtime_.executor(),
                                  std::chrono::steady_clock::time_point::max()};
  // Built on the test's own list, because add() refuses names that a table's list does not hold,
  // and the window command list has neither "gated" nor "breaks".
  CommandTable async_table_{kAsyncCommands};
};

TEST_F(AsyncCommandTableTest, AnAsyncBodyRunsOnTheAsyncRunTimeAndAnswersWhenItEnds) {
  std::promise<std::pair<CommandAnswer, std::string>> answered;
  auto answer = answered.get_future();

  async_table_.start(context_, "gated", {{"n", 1}}, [&](CommandAnswer result) {
    // Runs on the io thread. The thread's text is taken here, inside the callback, so that it
    // tells where the answer was delivered and not where the test reads it.
    answered.set_value({std::move(result), this_thread_text()});
  });

  // start() has returned while the body still waits behind the closed gate.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  open_gate(runtime_);
  const auto [result, delivered_on] = answer.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["args"], nlohmann::ordered_json({{"n", 1}}));
  EXPECT_NE(delivered_on, this_thread_text());
  EXPECT_EQ((*result)["ranOn"], delivered_on) << "the answer comes from the body's io thread";
}

TEST_F(AsyncCommandTableTest, InvokeWaitsForAnAsyncBody) {
  std::thread opener([&] { open_gate(runtime_); });

  const auto answer = async_table_.invoke(context_, "gated", {{"n", 2}});
  // The thread must be joined before an ASSERT can return early, since destroying it while
  // joinable would terminate the program.
  opener.join();

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["args"], nlohmann::ordered_json({{"n", 2}}));
}

TEST_F(AsyncCommandTableTest, AnAsyncBodyThatThrowsAnswersTheFailure) {
  const auto answer = async_table_.invoke(context_, "breaks", nlohmann::json::object());

  ASSERT_FALSE(answer);
  // The exception does not escape to the run time: it becomes an error answer made of the
  // command's name and the exception's text.
  EXPECT_EQ(answer.error(), "Command breaks failed: the body broke");
}

}  // namespace
}  // namespace vellumo::core

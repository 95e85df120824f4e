// The window command start_brambledex_runtime against the runner double started as the runner,
// with its log, the diagnostics log and the installation settings as real files.
#include "engines/brambledex_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engines/owned_engine_stop.h"
#include "fakes/fake_brambledex_runner.h"
#include "fixed_ports/brambledex_runner_fixture.h"
#include "support/eventually.h"
#include "support/listener_owners.h"
#include "support/process_exists.h"

namespace vellumo::engines {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::Pair;

// The longest wait for a start's future. It lies far above the two second ready deadline the
// failing launches set, so running into it means a hung start, not a slow one.
constexpr std::chrono::seconds kLiveness{30};
// A runner is verified only once its listener is shown to be its own.
constexpr char kOwnersUnnamed[] = "this system names no listener's owner";

// The whole text must be exactly 64 lowercase hex digits, the form of 32 random-looking bytes: 63
// digits or a single "A" make it false.
bool lower_hex64(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class BrambleDexStartTest : public vellumo::testing::BrambleDexRunnerTest {
 protected:
  // Returns at once, so that a test can act while the start is still waiting, for example stop the
  // runner or take its port. The start goes through spawn_task, so TearDown waits for it even when
  // an ASSERT has ended the test early. Empty braces as arguments give a JSON null, not an empty
  // object.
  std::shared_future<core::CommandAnswer> start_async(const json& args) {
    return spawn_task(start_brambledex_runtime(*state_, args, timing_));
  }

  // Waits for the answer and checks on every path, success or refusal, that the start has given
  // back its claim on load_busy; a claim left behind would block the next model operation.
  core::CommandAnswer start(const json& args) {
    auto done = start_async(args);
    EXPECT_EQ(done.wait_for(kLiveness), std::future_status::ready);
    auto answer = done.get();
    EXPECT_EQ(state_->load_busy.load(), 0);
    return answer;
  }

  // The failure text of a start, with the "Model load failed" event it must leave.
  std::string failed_start(const json& args) {
    // This reads the last progress event, so it suits only starts that get far enough to send one.
    // Argument refusals send none and are tested through start() instead.
    const auto answer = start(args);
    EXPECT_FALSE(answer);
    // An answer that succeeded has no error to read, so the failed expectation above is reported
    // and an empty text handed back.
    if (answer) return "";
    EXPECT_THAT(progress().back(), Pair("Model load failed", 100));
    return answer.error();
  }

  // The runner's process id once the start has launched it.
  std::uint32_t launched_runner_pid() {
    // The double writes its record from its own process, so the record has to be polled for.
    // Should it never come, process id 0 stands in and the failed expectation tells why.
    EXPECT_TRUE(vellumo::testing::eventually([&] { return runner_record().has_value(); }));
    return runner_record().value_or(json{{"pid", 0}})["pid"].get<std::uint32_t>();
  }
};

TEST_F(BrambleDexStartTest, ArgumentsOutOfRangeAreRefusedWithoutEvents) {
  // The nearest values outside each range: 0 and 5 around 1 to 4 slots, 0 and 1001 around 1 to
  // 1000 watts.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"slotLimit", 0}}, "Select 1 to 4 active slots"},
      {{{"slotLimit", 5}}, "Select 1 to 4 active slots"},
      {{{"powerLimitW", 0}}, "Invalid P100 power limit"},
      {{{"powerLimitW", 1001}}, "Invalid P100 power limit"}};
  for (const auto& [args, text] : refused) {
    const auto answer = start(args);
    ASSERT_FALSE(answer) << args;
    EXPECT_EQ(answer.error(), text) << args;
  }
  // These refusals differ from all the later ones in this file: not even the failure event is
  // sent.
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(BrambleDexStartTest, AVerifiedRunnerAnswersItsReadyDetailWithFreshCredentials) {
  if (!vellumo::testing::system_names_listener_owners()) GTEST_SKIP() << kOwnersUnnamed;
  // An old log is put in place first, to show that the start moves it to brambledex-managed.log.1
  // instead of appending to it or losing it.
  vellumo::testing::write_text(local_app_data() / "Vellumo" / "brambledex-managed.log",
                               "an earlier run\n");
  // Set in the environment of the test process, from which a child would normally inherit it; the
  // runner must not receive it. It is removed before the first assertion, so a failure cannot
  // carry it into later tests.
  vellumo::testing::set_env("VELLUMO_BRAMBLEDEX_MODEL_PATH", "/models/own.gguf");
  const auto answer = start({{"slotLimit", 3}});
  vellumo::testing::set_env("VELLUMO_BRAMBLEDEX_MODEL_PATH", nullptr);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Qwen4 runner ready");
  const auto record = runner_record().value();
  EXPECT_EQ(record["argv"], json::array({"-S", "-B", "-u", script_.string()}));
  const json env = record["env"];
  EXPECT_EQ(env["VELLUMO_BRAMBLEDEX_SLOT_LIMIT"], "3");
  // The arguments name no power limit, and the runner is then told "min" instead of a number of
  // watts.
  EXPECT_EQ(env["VELLUMO_BRAMBLEDEX_POWER_LIMIT_W"], "min");
  EXPECT_FALSE(env.contains("VELLUMO_BRAMBLEDEX_MODEL_PATH"));
  const std::string desktop = env["VELLUMO_BRAMBLEDEX_DESKTOP_KEY"];
  const std::string maintenance = env["VELLUMO_BRAMBLEDEX_MAINTENANCE_KEY"];
  EXPECT_TRUE(lower_hex64(desktop) && lower_hex64(maintenance));
  EXPECT_NE(desktop, maintenance);
  // The two keys have separate homes: the desktop key becomes the backend's api_key, the
  // maintenance key the runtime token. Swapping them would still pass the format checks above.
  EXPECT_EQ(state_->backend_config.get()->api_key, desktop);
  EXPECT_EQ(state_->runtime_token.get().value(), maintenance);
  EXPECT_THAT(diagnostics("runtime_started"),
              ElementsAre(json{{"runner_pid", record["pid"]}, {"slot_limit", 3}}));
  EXPECT_EQ(vellumo::testing::read_text(local_app_data() / "Vellumo" / "brambledex-managed.log.1"),
            "an earlier run\n");
  const auto seen = progress();
  ASSERT_FALSE(seen.empty());
  EXPECT_THAT(seen.back(), Pair("Model ready", 100));
  // A stage may report the same percent several times while the start polls, so only changes are
  // kept: 10, 10, 35, 85, 85 becomes 10, 35, 85. A percent that fell back would be kept too and
  // fail the comparison.
  std::vector<int> starting;
  for (const auto& [stage, percent] : seen) {
    if (stage == "BrambleDex starting" && (starting.empty() || starting.back() != percent)) {
      starting.push_back(percent);
    }
  }
  EXPECT_THAT(starting, ElementsAre(10, 35, 85));
  EXPECT_EQ(state_->model_loaded.load(), 1);
}

TEST_F(BrambleDexStartTest, TheLimitsOfTheRangesPass) {
  if (!vellumo::testing::system_names_listener_owners()) GTEST_SKIP() << kOwnersUnnamed;
  for (const json& args : {json{{"slotLimit", 1}, {"powerLimitW", 1}},
                           json{{"slotLimit", 4}, {"powerLimitW", 1000}}}) {
    // runner_record() returns the first line of the file, so the record of the first pass must go
    // before the second launch.
    std::filesystem::remove(record_path());
    const auto answer = start(args);
    ASSERT_TRUE(answer) << args << answer.error();
    EXPECT_EQ(runner_record().value()["env"]["VELLUMO_BRAMBLEDEX_POWER_LIMIT_W"],
              std::to_string(args["powerLimitW"].get<int>()));
    // A runner still ready would make the next start answer that it is already ready, without
    // launching one with the new limits.
    ASSERT_TRUE(stop_runtime_process(*state_, timing_));
  }
}

TEST_F(BrambleDexStartTest, AnotherBackendIsRefusedWithTheFailureEvent) {
  set_mode("local");
  EXPECT_EQ(failed_start({}), "Select BrambleDex first");
  EXPECT_FALSE(runner_record());
}

TEST_F(BrambleDexStartTest, AListenerOnTheRunnerPortStopsTheStartBeforeAnyLaunch) {
  boost::asio::io_context context;
  // Listening is enough to occupy the port; nothing here ever accepts a connection.
  boost::asio::ip::tcp::acceptor squatter(context,
                                          {boost::asio::ip::make_address_v4("127.0.0.1"), 51436});
  EXPECT_EQ(failed_start({}), "BrambleDex internal port 51436 is occupied");
  EXPECT_FALSE(runner_record());
}

TEST_F(BrambleDexStartTest, ASelectionOfSpacesIsRefused) {
  // The file exists but holds only blanks. That counts as an empty selection and is refused, not
  // treated as if no selection had been saved.
  vellumo::testing::write_text(local_app_data() / "Vellumo" / "selected-model.txt", "   \n");
  EXPECT_EQ(failed_start({}), "Saved model selection is empty; choose a GGUF again");
  EXPECT_FALSE(runner_record());
}

TEST_F(BrambleDexStartTest, AMissingRunnerIsRefused) {
  // Only the script goes; the settings still name the double as interpreter. One text serves for
  // either of the two being absent.
  std::filesystem::remove(script_);
  EXPECT_EQ(failed_start({}), "Installed BrambleDex runner or Python 3.13 missing");
}

TEST_F(BrambleDexStartTest, ARunnerAlreadyReadyIsLeftAsItIs) {
  // The in-process double holds 51436, so a start that tried to bind it would fail.
  vellumo::testing::FakeBrambleDexRunner ready_runner;
  ASSERT_TRUE(state_->backend_config.write(
      [](core::BackendConfig& config) { config.api_key = std::string(64, 'a'); }));
  const vellumo::testing::LiveRunnerProcess live(*state_);
  const auto answer = start({});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "BrambleDex is already ready");
  // A launched double would have left a start record, so its absence shows that no second runner
  // was started.
  EXPECT_FALSE(runner_record());
}

// One way for a launched runner to fail: the name becomes the test's suffix, the scenario steers
// the double, and the text is the complete error expected.
struct FailedLaunch {
  const char* name;
  json scenario;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailedLaunch. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const FailedLaunch& launch, std::ostream* out) { *out << launch.name; }

class BrambleDexFailedLaunchTest : public BrambleDexStartTest,
                                   public ::testing::WithParamInterface<FailedLaunch> {};

TEST_P(BrambleDexFailedLaunchTest, StopsAndReapsTheRunner) {
  if (!vellumo::testing::system_names_listener_owners()) GTEST_SKIP() << kOwnersUnnamed;
  set_scenario(GetParam().scenario);
  // Keeps the case that never becomes ready short. It must be set before the start, which is
  // handed timing_.
  timing_.brambledex_ready_deadline = std::chrono::seconds(2);
  EXPECT_EQ(failed_start({{"slotLimit", 3}}), GetParam().text);
  // Reading the id from the record also proves that the runner was really launched, so the checks
  // below are about a process that existed.
  const auto pid = runner_record().value()["pid"].get<std::uint32_t>();
  EXPECT_FALSE(vellumo::testing::process_exists(pid));
  EXPECT_FALSE(runner_held());
  EXPECT_EQ(state_->backend_config.get()->api_key, "");
}

// The start always selects 3 slots, so a runner reporting 2 is the mismatch of the first case. The
// names must be unique and made of letters and digits, as GoogleTest builds the test names from
// them.
INSTANTIATE_TEST_SUITE_P(
    Runner, BrambleDexFailedLaunchTest,
    ::testing::Values(
        FailedLaunch{"AnotherActiveLimit",
                     {{"active_slot_limit", 2}},
                     "Native active slot limit did not match the selected value"},
        FailedLaunch{"ErrorPhase", {{"error_detail", "CUDA out of memory"}}, "CUDA out of memory"},
        FailedLaunch{"NeverReady", {{"never_ready", true}}, "Text model ready"},
        FailedLaunch{"ExitWhileLoading",
                     {{"exit_while_loading", 7}},
                     "Click Load model to start BrambleDex."}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(BrambleDexStartTest, AStopDuringTheWaitCancelsTheStart) {
  set_scenario({{"never_ready", true}});
  auto done = start_async({});
  const auto pid = launched_runner_pid();
  // The double's record can appear before the start has stored the child in the state. A stop in
  // that gap would find no runner and leave the process alone, so both are awaited.
  ASSERT_TRUE(vellumo::testing::eventually([&] { return runner_held(); }));
  ASSERT_TRUE(stop_runtime_process(*state_, timing_));
  ASSERT_EQ(done.wait_for(kLiveness), std::future_status::ready);
  const auto answer = done.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Load cancelled");
  EXPECT_FALSE(vellumo::testing::process_exists(pid));
  EXPECT_EQ(state_->load_busy.load(), 0);
}

TEST_F(BrambleDexStartTest, ASquatterOnTheRunnerPortNeverSeesTheCredential) {
  // The runner stays alive but leaves its port free, so that another listener can take it while
  // the start is waiting.
  set_scenario({{"no_listen", true}, {"never_ready", true}});
  auto done = start_async({});
  const auto pid = launched_runner_pid();
  // Created only after the launch: a listener there from the beginning would be refused by the
  // earlier port check, and the wait would not be tested.
  vellumo::testing::FakeBrambleDexRunner squatter;
  ASSERT_EQ(done.wait_for(kLiveness), std::future_status::ready);
  const auto answer = done.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "BrambleDex internal port 51436 is occupied");
  // The port's owner must be judged before a request goes out; one /v1/models request here would
  // mean that the start had spoken to a stranger.
  EXPECT_TRUE(squatter.server().requests_to("/v1/models").empty());
  EXPECT_FALSE(vellumo::testing::process_exists(pid));
}

}  // namespace
}  // namespace vellumo::engines

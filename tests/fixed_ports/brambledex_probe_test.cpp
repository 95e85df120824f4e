// The BrambleDex runtime status probe against the runner double on its fixed address
// 127.0.0.1:51436, with the runner log and the diagnostics log as real files in a temporary
// LOCALAPPDATA and a real child process standing for the runner.
#include "engines/brambledex_probe.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/timing.h"
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "fakes/fake_brambledex_runner.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::engines {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;
using vellumo::testing::FakeBrambleDexRunner;
using vellumo::testing::LiveRunnerProcess;
using vellumo::testing::ScriptedAnswer;

// SetUp stores this text as the api_key, and the first test expects it back unchanged after
// "Bearer " in the authorization header, so both places have to use the same constant.
constexpr char kCredential[] = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
constexpr char kExitedUnexpectedly[] = "BrambleDex process exited unexpectedly. See Engine log.";
constexpr char kClickLoad[] = "Click Load model to start BrambleDex.";
// The detail expected from a ready runner when no log line supplies one.
constexpr char kDefaultLabel[] = "Qwen4 35B A3B · 64K · Tesla P100 · authenticated local API";
// Generous: only for liveness, never for speed.
constexpr std::chrono::seconds kLiveness{20};

// The runner's model entry: a ready one-slot runner, with `changes` merged over it.
json model_entry(const json& changes = json::object()) {
  // These values pass the probe's checks as they stand, so a test that changes one field sees the
  // effect of that field alone.
  json entry = {{"id", "brambledex-lab"},
                {"batch_slots", 1},
                {"active_slot_limit", 1},
                {"runtime_generation", vellumo::testing::kRunnerGeneration}};
  // A merge patch treats null as "remove this key": {"batch_slots", nullptr} gives an entry
  // without batch_slots, not one holding null. The cases that need a missing field rely on this.
  entry.merge_patch(changes);
  return entry;
}

ScriptedAnswer models_with(const json& changes) {
  return vellumo::testing::model_list(json::array({model_entry(changes)}));
}

// Builds one line of the runner's log. The closing newline lets calls be joined with +, as the
// first test does to put a "ready" line after a "loading" one.
std::string progress(const std::string& phase, const std::string& detail) {
  return json{{"phase", phase}, {"detail", detail}}.dump() + "\n";
}

// What a probe answered, with the shared figures it left behind.
struct Outcome {
  // The phase is never empty in an expected outcome, so the default Outcome that a failed probe
  // yields cannot match one by accident.
  std::string phase;
  std::string detail;
  // These three are read from the shared RuntimeState after the probe, not from the status it
  // returned, so a comparison also covers what the probe stored or left alone.
  bool model_loaded = false;
  std::uint64_t batch_slots = 0;
  std::uint64_t slot_limit = 0;

  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Outcome. Without it a failed comparison would not print readable fields.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << o.phase << " / " << o.detail << " / loaded " << o.model_loaded << " / slots "
      << o.batch_slots << "," << o.slot_limit;
}

// Gives each test its own state, event loop and runner double. A test sets up the log, the model
// list answer and the child process, then calls probe() for the full status or probe_outcome()
// when the shared figures matter too.
class BrambleDexProbeTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    // The base class goes first here and last in TearDown, so the state and the run time exist
    // only while the temporary LOCALAPPDATA does.
    TempAppDataTest::SetUp();
    core::RuntimeStateInit init;
    init.http = HttpClient::create(runtime_.executor()).value();
    init.blocking = runtime_.blocking_executor();
    state_ =
        std::make_unique<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
    set_mode("brambledex", kCredential);
    // Started last, when the state is complete and configured, so no work runs on a half-built
    // state. The executors are already handed out above, before the start.
    runtime_.start();
  }

  // The state (and its HTTP client) goes before the run time it works on.
  void TearDown() override {
    state_.reset();
    runtime_.stop();
    TempAppDataTest::TearDown();
  }

  // The address and the model are the BrambleDex ones whatever the mode, so a test that passes
  // "local" differs from the others in the mode alone.
  void set_mode(std::string_view mode, std::string api_key) {
    // A failed ASSERT leaves only this helper: the test is marked as failed, but its caller
    // carries on with the next line.
    ASSERT_TRUE(state_->backend_config.set(core::BackendConfig{
        .mode = core::ConfiguredMode::from_text(mode),
        .base_url = std::string(core::kBrambleDexBaseUrl),
        .api_key = std::move(api_key),
        .model = std::string(core::kBrambleDexModel)}));
  }

  Result<BrambleDexRuntimeStatus> probe(
      std::chrono::milliseconds timeout = Timing{}.brambledex_status_probe) {
    // The coroutine runs on the run time's threads while the test thread blocks on the future. It
    // works on *state_ by reference, so the state may only be reset once the probe has finished.
    auto done = boost::asio::co_spawn(runtime_.executor(),
                                      probe_brambledex_runtime(*state_, timeout),
                                      boost::asio::use_future);
    EXPECT_EQ(done.wait_for(kLiveness), std::future_status::ready);
    // An exception thrown inside the coroutine comes out here and fails the test.
    return done.get();
  }

  // Seeds the shared figures, probes, and answers the status with what it left behind.
  Outcome probe_outcome() {
    // The seeds make each kind of result visible. No model list case yields the pair 3 and 2, so
    // finding it afterwards means the probe left the figures alone, while 1 and 1 means it reset
    // them. The loaded flag starts set, so a false one was cleared by the probe.
    state_->model_loaded.store(1);
    state_->brambledex_batch_slots.store(3);
    state_->brambledex_slot_limit.store(2);
    const auto status = probe();
    // ASSERT_TRUE works only in functions returning void, so a failed probe is reported with
    // EXPECT and an empty Outcome is returned instead.
    EXPECT_TRUE(status) << status.error();
    if (!status) {
      return {};
    }
    // Holds for each probe made through this helper: the ready flag and the phase text may not
    // disagree.
    EXPECT_EQ(status->ready, status->phase == "ready");
    return {status->phase, status->detail, state_->model_loaded.load() != 0,
            state_->brambledex_batch_slots.load(), state_->brambledex_slot_limit.load()};
  }

  void write_runner_log(const std::string& lines) {
    vellumo::testing::write_text(local_app_data() / "Vellumo" / "brambledex-managed.log", lines);
  }

  // Writes the runner's log, or leaves none when `lines` is absent.
  void set_runner_log(const std::optional<std::string>& lines) {
    if (lines) {
      write_runner_log(*lines);
    } else {
      // Keeps the log of an earlier case from leaking into a case that wants none. Removing a file
      // that is not there is not an error, so this also works for the first case.
      std::filesystem::remove(local_app_data() / "Vellumo" / "brambledex-managed.log");
    }
  }

  void script_models(ScriptedAnswer answer) {
    runner_.server().script(http::verb::get, "/v1/models", {std::move(answer)});
  }

  std::size_t models_requests() const { return runner_.server().requests_to("/v1/models").size(); }

  // The "fields" of every "runtime_exited" record of diagnostics.jsonl.
  std::vector<json> runtime_exited_events() const {
    std::vector<json> events;
    // A diagnostics file that cannot be read counts as empty, so a test that expects no events
    // passes when none was ever written.
    const std::string text =
        vellumo::testing::read_text(local_app_data() / "Vellumo" / "diagnostics.jsonl")
            .value_or("");
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto line_end = rest.find('\n');
      // Each line is one JSON record. If the last line has no newline, line_end is npos and substr
      // takes all that is left. A malformed line or a record without "event" throws and fails the
      // test.
      const auto record = json::parse(rest.substr(0, line_end));
      if (record.at("event") == "runtime_exited") {
        events.push_back(record.at("fields"));
      }
      // The + 1 steps over the newline: with the newline at index 9, ten characters go. The npos
      // case needs its own branch because npos + 1 wraps to 0, which would remove nothing and loop
      // forever.
      rest.remove_prefix(line_end == std::string_view::npos ? rest.size() : line_end + 1);
    }
    return events;
  }

  // Looks at the child slot under its lock. An empty slot means the state no longer holds a runner
  // process.
  bool runner_held() {
    return state_->runtime_child
        .with([](const std::optional<core::ChildProcessSlot>& slot) { return slot.has_value(); })
        .value();
  }

  FakeBrambleDexRunner runner_;
  // Declared before state_ and so destroyed after it, which keeps the order of TearDown even if
  // the state is still there at that point.
  core::AsyncRuntime runtime_{2, 1};
  std::unique_ptr<core::RuntimeState> state_;
};

TEST_F(BrambleDexProbeTest, VerifiedReadyRunnerReportsAndStoresItsFigures) {
  // 32 hexadecimal digits in upper case: accepted as a generation, and expected back without a
  // change of case.
  const std::string upper_generation = "0123456789ABCDEF0123456789ABCDEF";
  // The optional sections are kept only as objects, so the text given for native_memory must come
  // back as absent while its neighbours survive. Fields left out here, such as
  // native_batch_kv_snapshot, are checked for their defaults below.
  script_models(models_with({{"batch_slots", 4},
                             {"active_slot_limit", 3},
                             {"runtime_generation", upper_generation},
                             {"runtime_health", {{"state", "healthy"}}},
                             {"slot_admission", {{"open", 2}}},
                             {"native_memory", "not an object"},
                             {"host_memory", {{"free_mb", 4096}}},
                             {"local_vision_status", {{"loaded", true}}},
                             {"local_vision", true},
                             {"context_checkpoint_configured", true}}));
  // Two lines, of which the last one must supply the detail.
  write_runner_log(progress("loading", "Loading weights") + progress("ready", "Text model ready"));
  // The probe asks for the model list only while the state holds a live child, so this object has
  // to stay in scope until the probe is done.
  const LiveRunnerProcess live(*state_);

  const auto status = probe();

  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->phase, "ready");
  EXPECT_TRUE(status->ready);
  EXPECT_EQ(status->detail, "Text model ready");
  EXPECT_EQ(status->batch_slots, 4u);
  EXPECT_EQ(status->active_slot_limit, 3u);
  EXPECT_EQ(status->runtime_generation, upper_generation);
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ(status->runtime_health, (json{{"state", "healthy"}}));
  EXPECT_EQ(status->slot_admission, (json{{"open", 2}}));
  EXPECT_EQ(status->native_memory, std::nullopt);
  EXPECT_EQ(status->host_memory, (json{{"free_mb", 4096}}));
  EXPECT_EQ(status->local_vision_status, (json{{"loaded", true}}));
  EXPECT_TRUE(status->local_vision);
  EXPECT_TRUE(status->context_checkpoint_configured);
  EXPECT_FALSE(status->native_batch_kv_snapshot);
  EXPECT_EQ(status->admission_reason, std::nullopt);
  EXPECT_EQ(state_->brambledex_batch_slots.load(), 4u);
  EXPECT_EQ(state_->brambledex_slot_limit.load(), 3u);
  EXPECT_EQ(state_->model_loaded.load(), 1);
  const auto seen = runner_.server().requests_to("/v1/models");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kCredential);
}

// The log says "loading" throughout, so the result shows which source decided. A verified entry
// gives "ready" with the log's detail, an entry with bad figures gives its own error, and a reply
// without a usable entry falls back to the log's phase. Only a ready result may overwrite the
// seeded figures.
TEST_F(BrambleDexProbeTest, ModelListRepliesDecideThePhase) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    Outcome expected;
  };
  const Outcome loading{"loading", "Loading weights", false, 3, 2};
  const Outcome bad_capacity{"error", "Invalid native batch capacity", false, 3, 2};
  const Outcome no_generation{"error", "Missing verified runtime generation", false, 3, 2};
  // Slots that are missing or negative count as 1, and a limit that is missing or not a number
  // takes the slot count. After that the slots may be at most 4 and the limit must lie between 1
  // and the slots: 4 and 4 pass, while 5 slots, a limit of 0, or a limit of 3 on 2 slots are
  // refused. The generation needs exactly 32 digits, hence the cases with 31 and 33.
  const Case cases[] = {
      {"four slots", models_with({{"batch_slots", 4}, {"active_slot_limit", 4}}),
       {"ready", "Loading weights", true, 4, 4}},
      {"no figures", models_with({{"batch_slots", nullptr}, {"active_slot_limit", nullptr}}),
       {"ready", "Loading weights", true, 1, 1}},
      {"limit follows the slots", models_with({{"batch_slots", 2}, {"active_slot_limit", "2"}}),
       {"ready", "Loading weights", true, 2, 2}},
      {"negative slots count as one",
       models_with({{"batch_slots", -3}, {"active_slot_limit", nullptr}}),
       {"ready", "Loading weights", true, 1, 1}},
      {"five slots", models_with({{"batch_slots", 5}, {"active_slot_limit", 1}}), bad_capacity},
      {"zero limit", models_with({{"active_slot_limit", 0}}), bad_capacity},
      {"limit above slots", models_with({{"batch_slots", 2}, {"active_slot_limit", 3}}),
       bad_capacity},
      {"31-digit generation", models_with({{"runtime_generation", std::string(31, 'a')}}),
       no_generation},
      {"33-digit generation", models_with({{"runtime_generation", std::string(33, 'a')}}),
       no_generation},
      {"no generation", models_with({{"runtime_generation", nullptr}}), no_generation},
      {"id in other letter case", models_with({{"id", "BrambleDex-Lab"}}), loading},
      {"error status", vellumo::testing::json_answer(json{{"data", json::array({model_entry()})}},
                                                     503),
       loading},
      {"not JSON", {.body = "<html>"}, loading},
      {"empty data", vellumo::testing::model_list(json::array()), loading},
  };
  write_runner_log(progress("loading", "Loading weights"));
  const LiveRunnerProcess live(*state_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_models(c.answer);
    EXPECT_EQ(probe_outcome(), c.expected);
  }
}

TEST_F(BrambleDexProbeTest, AdmissionReasonIsKeptOnlyWithAGuardCode) {
  struct Case {
    const char* name;
    json reason;
    std::optional<std::string> kept;
  };
  // 13 characters of prefix and 600 of filler make 613, so the cut at 500 falls inside the filler.
  const std::string long_reason = "GPU_COOLING: " + std::string(600, 'x');
  // The prefix has 14 characters, so 486 accented ones fit into 500. They take 2 bytes each, and
  // the kept text is 14 + 972 = 986 bytes long. A cut at 500 bytes would keep only 243 of them.
  std::string accented_reason = "RAM_PRESSURE: ";
  for (int i = 0; i < 600; ++i) {
    accented_reason += "\xC3\xA9";  // "é": two bytes, one character
  }
  // GPU_COOLING counts only with its colon, whereas GPU_TELEMETRY is matched as a prefix and needs
  // none. Anything else is dropped, not passed on as free text.
  const Case cases[] = {
      {"guard code", "GPU_COOLING: model retained while P100 cools",
       "GPU_COOLING: model retained while P100 cools"},
      {"telemetry prefix", "GPU_TELEMETRY_LOST", "GPU_TELEMETRY_LOST"},
      {"no guard code", "busy", std::nullopt},
      {"code without colon", "GPU_COOLING", std::nullopt},
      {"not a text", 42, std::nullopt},
      {"cut to 500 characters", long_reason, long_reason.substr(0, 500)},
      {"cut by characters", accented_reason, accented_reason.substr(0, 14 + 486 * 2)},
  };
  const LiveRunnerProcess live(*state_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_models(models_with({{"admission_reason", c.reason}}));
    const auto status = probe();
    ASSERT_TRUE(status) << status.error();
    // A pause in admission does not make the runner unready, so the phase stays the same whatever
    // the reason says.
    EXPECT_EQ(status->phase, "ready");
    EXPECT_EQ(status->admission_reason, c.kept);
  }
}

// A live child whose model list names another model is not verified, so the log alone supplies
// phase and detail. A "ready" line is not enough to be believed: it is reported as "loading" with
// the log's text until the model list confirms it.
TEST_F(BrambleDexProbeTest, UnverifiedLiveRunnerFollowsItsLog) {
  struct Case {
    const char* name;
    std::optional<std::string> log;
    Outcome expected;
  };
  const Case cases[] = {
      {"no log", std::nullopt, {"loading", "Preparing verified runtime", false, 3, 2}},
      {"loading", progress("loading", "Loading experts"),
       {"loading", "Loading experts", false, 3, 2}},
      {"ready line", progress("ready", "Text model ready"),
       {"loading", "Text model ready", false, 3, 2}},
      {"recovering", progress("recovering", "Restarting worker"),
       {"recovering", "Restarting worker", false, 3, 2}},
      {"error", progress("error", "CUDA out of memory"),
       {"error", "CUDA out of memory", false, 3, 2}},
  };
  // Scripted once for all the cases, since only the log changes between them.
  script_models(models_with({{"id", "other-model"}}));
  const LiveRunnerProcess live(*state_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_runner_log(c.log);
    EXPECT_EQ(probe_outcome(), c.expected);
  }
}

TEST_F(BrambleDexProbeTest, WithoutDesktopCredentialNoRequestIsSent) {
  // Only the key is missing. The mode is right, a child is alive, and the double's unscripted
  // answer would have verified the runner, so the fallback to the log can only come from the empty
  // credential.
  set_mode("brambledex", "");
  write_runner_log(progress("loading", "Loading weights"));
  const LiveRunnerProcess live(*state_);

  EXPECT_EQ(probe_outcome(), (Outcome{"loading", "Loading weights", false, 3, 2}));
  EXPECT_EQ(models_requests(), 0u);
}

TEST_F(BrambleDexProbeTest, ModelListThatDoesNotAnswerInTimeCountsAsUnverified) {
  runner_.server().hold(http::verb::get, "/v1/models");
  const LiveRunnerProcess live(*state_);

  // Short enough to run out while the double still holds its answer back.
  const auto status = probe(std::chrono::milliseconds{200});

  // Comes before the assertions because a failed ASSERT returns at once and would leave the
  // request held.
  runner_.server().release(http::verb::get, "/v1/models");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->phase, "loading");
  EXPECT_EQ(status->detail, "Preparing verified runtime");
  // The request did go out, which tells this case from the one without a credential, though both
  // end in "loading".
  EXPECT_EQ(models_requests(), 1u);
}

// Nothing is scripted and no log is written: the double's own answer is a valid entry, and the
// detail has to fall back to the default label.
TEST_F(BrambleDexProbeTest, ReadyWithoutLogLineShowsTheDefaultLabel) {
  const LiveRunnerProcess live(*state_);

  const auto status = probe();

  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->phase, "ready");
  EXPECT_EQ(status->detail, kDefaultLabel);
  EXPECT_EQ(status->runtime_generation, vellumo::testing::kRunnerGeneration);
}

TEST_F(BrambleDexProbeTest, RunnerThatExitedIsReapedAndRecordedOnce) {
  write_runner_log(progress("ready", "Text model ready"));
  // The child has already ended with code 3, the exit code expected in the record below.
  const std::uint32_t pid = vellumo::testing::hold_exited_runner(*state_, 3);

  EXPECT_EQ(probe_outcome(), (Outcome{"error", kExitedUnexpectedly, false, 1, 1}));

  const auto events = runtime_exited_events();
  ASSERT_EQ(events.size(), 1u);
  // Both the seeded loaded flag and the last log line say the model was ready, so was_ready must
  // be true.
  EXPECT_EQ(events[0], (json{{"runner_pid", pid}, {"exit_code", 3}, {"was_ready", true}}));
  EXPECT_FALSE(runner_held());
  EXPECT_EQ(models_requests(), 0u);

  // The slot is empty now, so this error comes from the "ready" line still in the log with no
  // runner behind it. It reads the same as before but must not add a second record.
  EXPECT_EQ(probe_outcome(), (Outcome{"error", kExitedUnexpectedly, false, 1, 1}));
  EXPECT_EQ(runtime_exited_events().size(), 1u);
}

// With no child held, "stopped" and "error" lines are shown as they are. A line that claims a
// running model (loading, verifying, ready) means the runner vanished, unless a model operation is
// under way, when the line may be left from an earlier run. The shared figures go back to 1 and 1
// in every case.
TEST_F(BrambleDexProbeTest, WithoutRunnerTheLogAndModelOperationDecide) {
  struct Case {
    const char* name;
    std::optional<std::string> log;
    bool model_operation;
    Outcome expected;
  };
  const Outcome click_load{"stopped", kClickLoad, false, 1, 1};
  const Outcome exited{"error", kExitedUnexpectedly, false, 1, 1};
  const Case cases[] = {
      {"no log", std::nullopt, false, click_load},
      {"stopped", progress("stopped", "Stopped by user"), false,
       {"stopped", "Stopped by user", false, 1, 1}},
      {"error", progress("error", "Python not found"), false,
       {"error", "Python not found", false, 1, 1}},
      {"loading", progress("loading", "Loading weights"), false, exited},
      {"ready", progress("ready", "Text model ready"), false, exited},
      {"verifying", progress("verifying", "Checking"), false, exited},
      {"recovering", progress("recovering", "Restarting"), false, click_load},
      {"loading during a start", progress("loading", "Loading weights"), true, click_load},
      {"ready during a start", progress("ready", "Text model ready"), true, click_load},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_runner_log(c.log);
    // Kept in a named variable so that the claim lasts through the probe below; a temporary would
    // be gone before it started.
    const auto claim = c.model_operation ? state_->try_claim_load_busy() : std::nullopt;
    EXPECT_EQ(probe_outcome(), c.expected);
  }
  EXPECT_EQ(models_requests(), 0u);
  // An exit that is only inferred from the log is reported but not recorded; the record needs a
  // child that was actually reaped.
  EXPECT_TRUE(runtime_exited_events().empty());
}

// Key and live child are both present, so the mode alone must keep the probe from asking. The
// child stays held, as another backend being selected is no reason to drop it.
TEST_F(BrambleDexProbeTest, OtherBackendLeavesTheRunnerUnasked) {
  set_mode("local", kCredential);
  write_runner_log(progress("stopped", "Stopped by user"));
  const LiveRunnerProcess live(*state_);

  EXPECT_EQ(probe_outcome(), (Outcome{"stopped", "Stopped by user", false, 1, 1}));
  EXPECT_EQ(models_requests(), 0u);
  EXPECT_TRUE(runner_held());
}

TEST_F(BrambleDexProbeTest, PoisonedLocksFailTheProbe) {
  state_->backend_config.poison_for_testing();
  auto status = probe();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Config lock failed");

  // The config is still poisoned here. Getting the runtime error now shows that the probe takes
  // the child's lock before it reads the config.
  state_->runtime_child.poison_for_testing();
  status = probe();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Runtime lock failed");
}

}  // namespace
}  // namespace vellumo::engines

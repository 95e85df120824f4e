// The Fenn4 engine's start, status and stop against the engine double on 127.0.0.1:8132, with
// the stand-in nvidia-smi, the installation settings and the log as real files. An engine the
// application did not start is the same double run by the test itself.
#include "engines/fenn4/fenn4_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "engines/fenn4/fenn4_stop.h"
#include "fakes/fake_nvidia_smi.h"
#include "platform/process/process.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/process_exists.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::engines {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the engine's start, status and stop code against a real child process and checks the texts,
// the command line and the process's end. SetUp lays out folders, settings and environment before
// the state is built. The double follows a scenario file and appends JSON lines to a record file,
// which starts() reads back. An engine launched by start() sits in the state's fenn4_child slot,
// one launched by the test in external_, and much of the expected behaviour depends on which of
// the two holds it.
constexpr std::chrono::seconds kLiveness{30};

// Whether process `pid` has ended, reaped or not: gone, or a zombie (its parent, or init for an
// orphaned grandchild, has not collected it yet).
bool has_ended(std::uint32_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The process name stands in brackets and may itself contain a bracket or a space, so the last
  // ')' is sought: in "42 (a) b) Z 1" the three characters from there are ") Z".
  const auto end_of_name = text.rfind(')');
  // A process that is gone leaves no file to read, so the text is empty, rfind gives npos and the
  // process counts as ended.
  return end_of_name == std::string::npos || text.compare(end_of_name, 3, ") Z") == 0;
}

// Polls, because a killed process needs a moment to go; gives false when the time runs out.
bool ends(std::uint32_t pid) {
  return testing::eventually([pid] { return has_ended(pid); });
}

class Fenn4EngineTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    dexarn_ = root() / "Dexarn";
    cuda_ = root() / "CUDA" / "v12.9";
    model_ = root() / "models" / "fenn4_120b";
    fs::create_directories(dexarn_);
    fs::create_directories(cuda_);
    testing::write_text(model_ / "model.json", "{}");
    write_install({{"fenn4ExecutablePath", VELLUMO_FAKE_FENN4_ENGINE},
                   {"dexarnDir", dexarn_.string()},
                   {"cudaToolkitDir", cuda_.string()},
                   {"fenn4ModelDir", model_.string()}});
    // Set in the test's own environment, from which the spawned double inherits them, so they must
    // be in place before any engine starts.
    testing::set_env("FAKE_FENN4_SCENARIO", scenario_path().string().c_str());
    testing::set_env("FAKE_FENN4_RECORD", record_path().string().c_str());
    // Exactly the floor, which is still enough; 14999 is refused further down. The leading space
    // and the newline must be tolerated when the number is read.
    smi_.script("free", {.output = " 15000\n"});
    core::RuntimeStateInit init;
    init.http = HttpClient::create(runtime_.executor()).value();
    init.blocking = runtime_.blocking_executor();
    init.executor = runtime_.executor();
    state_ = std::make_unique<core::RuntimeState>(testing::with_request_queue(std::move(init)));
    set_mode("fenn4");
    runtime_.start();
  }

  // Both engines are ended first, since a survivor would hold port 8132 against the next test. The
  // state then goes before the runtime whose executors it was built with. The stop's result is
  // dropped because a test may own no engine by now, which is reported as an error.
  void TearDown() override {
    (void)stop_owned_fenn4_process(*state_);
    if (external_) {
      (void)external_->kill_tree();
      (void)external_->wait();
    }
    state_.reset();
    runtime_.stop();
    testing::set_env("FAKE_FENN4_SCENARIO", nullptr);
    testing::set_env("FAKE_FENN4_RECORD", nullptr);
    TempAppDataTest::TearDown();
  }

  // Replaces the whole file, so a setting that is left out is gone and does not keep its value
  // from SetUp.
  void write_install(const json& settings) {
    testing::write_text(local_app_data() / "Vellumo" / "engine-install.json", settings.dump());
  }

  // URL and model stay those of Fenn4 whatever the mode, so a refusal under "local" comes from the
  // mode alone.
  void set_mode(std::string_view mode) {
    ASSERT_TRUE(state_->backend_config.set(
        core::BackendConfig{.mode = core::ConfiguredMode::from_text(mode),
                            .base_url = std::string(core::kFenn4BaseUrl),
                            .model = std::string(core::kFenn4Model)}));
  }

  void set_scenario(const json& scenario) { testing::write_text(scenario_path(), scenario.dump()); }

  fs::path scenario_path() const { return root() / "scenario.json"; }
  fs::path record_path() const { return root() / "record.jsonl"; }
  fs::path log_path() const { return local_app_data() / "Vellumo" / "fenn4-managed.log"; }

  // The start lines of every engine double run so far.
  std::vector<json> starts() const {
    std::vector<json> found;
    // Before the first engine has run there is no record file; that reads as empty text and gives
    // no starts.
    std::istringstream lines(testing::read_text(record_path()).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      const auto record = json::parse(line);
      // Records without "argv" are passed over, so the size of the result is the number of
      // processes started.
      if (record.contains("argv")) found.push_back(record);
    }
    return found;
  }

  Result<std::string> run(boost::asio::awaitable<Result<std::string>> work) {
    // An awaitable does nothing until it is spawned, so the work begins here and not where start()
    // or status() builds the argument.
    auto done =
        boost::asio::co_spawn(runtime_.executor(), std::move(work), boost::asio::use_future);
    EXPECT_EQ(done.wait_for(kLiveness), std::future_status::ready);
    return done.get();
  }
  Result<std::string> start() { return run(start_managed_fenn4(*state_)); }
  Result<std::string> status() { return run(fenn4_backend_status(*state_)); }

  // An engine on 8132 that the application did not start, serving `scenario`.
  void run_external(const json& scenario) {
    set_scenario(scenario);
    auto child =
        platform::spawn_process({.program = VELLUMO_FAKE_FENN4_ENGINE, .args = {"--serve-as-is"}});
    ASSERT_TRUE(child) << child.error();
    // Stored before the checks that may return early, so TearDown kills the process even when one
    // of them fails.
    external_ = std::move(*child);
    ASSERT_TRUE(testing::eventually([this] { return starts().size() == 1; }));
    wait_for_listener();
  }

  // Until a connection to 8132 is accepted (the double records its start before it listens).
  static void wait_for_listener() {
    ASSERT_TRUE(testing::eventually([] {
      // Each try has its own context and socket, and both close on leaving the lambda, so no
      // connection to the engine stays open.
      boost::asio::io_context context;
      boost::asio::ip::tcp::socket socket(context);
      boost::system::error_code error;
      socket.connect({boost::asio::ip::address_v4::loopback(), 8132}, error);
      return !error;
    }));
  }

  // Gives 0 both for an empty slot and for a slot without a process, so tests can use 0 for "no
  // owned engine".
  std::uint32_t owned_pid() {
    return state_->fenn4_child
        .with([](const std::optional<core::ChildProcessSlot>& slot) {
          return slot && slot->process ? slot->process->pid() : 0u;
        })
        .value();
  }

  // Declared before state_, so it is built before and destroyed after the state that holds its
  // executors.
  core::AsyncRuntime runtime_{2, 2};
  std::unique_ptr<core::RuntimeState> state_;
  testing::FakeNvidiaSmi smi_;
  std::unique_ptr<platform::Child> external_;
  fs::path dexarn_, cuda_, model_;
};

TEST_F(Fenn4EngineTest, StartsTheEngineWithItsCommandLineFolderAndEnvironment) {
  // With -1 the engine stays in its loading phase for the whole test. The spawned child gives the
  // engine a process of its own, to show that stop ends the whole tree.
  set_scenario({{"loaded_after_ms", -1}, {"spawn_child", true}});
  const auto started = start();
  ASSERT_TRUE(started) << started.error();
  const std::uint32_t pid = owned_pid();
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(*started, fmt::format("Loading: Vellumo started Fenn4 PID {}; first load may take "
                                  "several minutes",
                                  pid));
  ASSERT_TRUE(testing::eventually([this] { return starts().size() == 1; }));
  const json record = starts().front();
  // The order is compared as well. Each word meant for Dexarn needs its own --dexarn-arg in front,
  // so one flag with its value takes four entries: --dexarn-arg, --resident-budget-gib,
  // --dexarn-arg, 8.
  EXPECT_EQ(record["argv"], json::array({"serve",
                                         "--model",
                                         model_.string(),
                                         "--device",
                                         "cuda:0",
                                         "--dexarn-dir",
                                         dexarn_.string(),
                                         "--model-option",
                                         "du=q4",
                                         "--context",
                                         "65536",
                                         "--port",
                                         "8132",
                                         "--dexarn-arg",
                                         "--resident-budget-gib",
                                         "--dexarn-arg",
                                         "8",
                                         "--dexarn-arg",
                                         "--vram-reserve-mib",
                                         "--dexarn-arg",
                                         "1536"}));
  EXPECT_EQ(fs::path(record["cwd"].get<std::string>()), dexarn_);
  EXPECT_EQ(record["env"]["CUDA_PATH"], cuda_.string());
  // The toolkit's bin folder must come ahead of the inherited entries to win the search. The colon
  // is compared too, so a longer name such as bin2 would not match.
  EXPECT_TRUE(record["env"]["PATH"].get<std::string>().starts_with((cuda_ / "bin").string() + ":"))
      << record["env"]["PATH"];
  // The start is recorded before the port listens, so without this wait the status could be asked
  // too early to get the engine's own health answer.
  wait_for_listener();
  EXPECT_EQ(status(), std::string("Loading: Fenn4 is initializing"));
  EXPECT_TRUE(testing::eventually([this] { return fs::exists(dexarn_ / "p100-engine.log"); }));

  const auto stopped = stop_owned_fenn4_process(*state_);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, fmt::format("Stopped Vellumo-owned Fenn4 PID {}", pid));
  EXPECT_FALSE(testing::process_exists(pid));
  // The grandchild is not collected by this process and may remain for a while as a zombie, so it
  // is polled with ends(), which counts a zombie as ended.
  EXPECT_TRUE(ends(record["child_pid"].get<std::uint32_t>()));
  // Stop has emptied the slot. Without an owned engine it gives this same text whether or not
  // another one is running.
  EXPECT_EQ(stop_owned_fenn4_process(*state_).error(),
            "Fenn4 is running externally; Vellumo does not own it and will not stop it");
}

TEST_F(Fenn4EngineTest, EachStartAppendsTheEnginesOutputToOneLog) {
  set_scenario({{"exit_after_ms", 0}, {"exit_code", 3}});
  ASSERT_TRUE(start());
  const std::uint32_t first = owned_pid();
  // The first engine must be gone before the second start; while it lives, start reports that it
  // is loading and spawns nothing.
  ASSERT_TRUE(ends(first));
  // The first start's child has exited: the next start replaces it.
  ASSERT_TRUE(start());
  // The whole log is compared: a start that truncated it would leave one line, and any extra
  // output would fail too. It is polled because the second engine writes after start() has
  // returned.
  ASSERT_TRUE(testing::eventually([this] {
    const auto text = testing::read_text(log_path()).value_or("");
    return text ==
           "fenn4 engine serving on 127.0.0.1:8132\nfenn4 engine serving on 127.0.0.1:8132\n";
  })) << testing::read_text(log_path()).value_or("");
}

TEST_F(Fenn4EngineTest, AnOwnedEngineThatDiedIsToldOnceThenForgotten) {
  set_scenario({{"exit_after_ms", 0}, {"exit_code", 3}});
  ASSERT_TRUE(start());
  const std::uint32_t pid = owned_pid();
  ASSERT_TRUE(ends(pid));
  // The first status call finds the dead child, reports the scenario's exit code 3 and clears the
  // slot, so the next call has only the plain "not running" text left to give.
  EXPECT_EQ(status().error(),
            fmt::format("Fenn4 PID {} exited during startup (exit code: 3). Automatic retry "
                        "disabled; click Connect to retry. See "
                        "%LOCALAPPDATA%\\Vellumo\\fenn4-managed.log and {}\\p100-engine.log",
                        pid, dexarn_.string()));
  EXPECT_EQ(status().error(), "Fenn4 is not running. Click Connect to start it.");
}

TEST_F(Fenn4EngineTest, AStartWhileTheOwnedEngineLoadsStartsNoSecondProcess) {
  // The engine holds the port and answers nothing yet: each probe finds nothing answering.
  set_scenario({{"silent", true}});
  ASSERT_TRUE(start());
  const std::uint32_t pid = owned_pid();
  wait_for_listener();
  // The engine answers no probe, so the child kept in the slot is all that tells a second start
  // that one is already on its way.
  EXPECT_EQ(start(), std::string("Loading: Vellumo-managed Fenn4 is initializing"));
  EXPECT_EQ(status(), fmt::format("Loading: Vellumo-managed Fenn4 PID {} is still starting", pid));
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(Fenn4EngineTest, FreeVideoMemoryBelowTheFloorRefusesTheStart) {
  // One MiB below the floor of 15000, with which SetUp lets the other tests start.
  smi_.script("free", {.output = "14999\n"});
  EXPECT_EQ(start().error(),
            "P100 has only 14999 MiB free VRAM; 15000 MiB required for safe startup");
  // A failing nvidia-smi refuses the start as well: unknown free memory is not taken as enough.
  smi_.script("free", {.output = "", .exit_code = 6});
  EXPECT_EQ(start().error(), "nvidia-smi failed; Fenn4 was not started");
  EXPECT_EQ(owned_pid(), 0u);
  EXPECT_TRUE(starts().empty());
  EXPECT_EQ(smi_.runs().back(), (std::vector<std::string>{"-i", "0", "--query-gpu=memory.free",
                                                          "--format=csv,noheader,nounits"}));
}

TEST_F(Fenn4EngineTest, MissingFilesRefuseTheStartInTheirOrder) {
  // Obstacles are added from the last check to the first, and each new one must hide those before
  // it. This shows the order: mode, executable, CUDA folder, model.
  fs::remove_all(model_);
  EXPECT_EQ(start().error(), "Fenn4 model missing: " + model_.string());
  fs::remove_all(cuda_);
  EXPECT_EQ(start().error(), "Fenn4 prerequisite missing: " + cuda_.string());
  write_install(
      {{"fenn4ExecutablePath", (root() / "absent.exe").string()}, {"dexarnDir", dexarn_.string()}});
  EXPECT_EQ(start().error(), "Fenn4 prerequisite missing: " + (root() / "absent.exe").string());
  set_mode("local");
  EXPECT_EQ(start().error(), "Select Fenn4 managed mode before starting its engine");
  // Video memory is queried only after the mode and the files have passed, so none of these
  // refusals ran nvidia-smi.
  EXPECT_TRUE(smi_.runs().empty());
}

struct AdoptCase {
  const char* name;
  json scenario;
  const char* start;   // the start's text, or its error
  const char* status;  // the status's text, or its error
};

void PrintTo(const AdoptCase& test, std::ostream* out) { *out << test.name; }

class Fenn4AdoptTest : public Fenn4EngineTest, public ::testing::WithParamInterface<AdoptCase> {};

TEST_P(Fenn4AdoptTest, AnEngineAlreadyOnThePortIsJudgedByItsHealth) {
  run_external(GetParam().scenario);
  const auto started = start();
  EXPECT_EQ(started ? *started : started.error(), GetParam().start);
  const auto told = status();
  EXPECT_EQ(told ? *told : told.error(), GetParam().status);
  // Using an existing engine leaves the slot empty, so the stop below has nothing of its own to
  // end and the external process must survive it.
  EXPECT_EQ(owned_pid(), 0u);
  EXPECT_EQ(stop_owned_fenn4_process(*state_).error(),
            "Fenn4 is running externally; Vellumo does not own it and will not stop it");
  EXPECT_TRUE(testing::process_exists(external_->pid()));
}

const char kNotOwner[] =
    "Port 8132 is occupied by an unexpected model or context; no process was stopped";

// The context must be the integer 65536: 65535 is one short, and 65536.0 is refused although it is
// equal in value, because JSON reads it as a floating-point number. In the Silent row the two
// calls part: start finds the port occupied and refuses a duplicate, while status, getting no
// answer, reports that nothing is running.
INSTANTIATE_TEST_SUITE_P(
    Health, Fenn4AdoptTest,
    ::testing::Values(
        AdoptCase{"Loaded",
                  {{"loaded_after_ms", 0}},
                  "Ready: Fenn4 120B on P100 (64K); using existing service",
                  "Ready: Fenn4 120B on P100 (64K)"},
        AdoptCase{"Loading",
                  {{"loaded_after_ms", -1}},
                  "Loading: existing Fenn4 engine is initializing",
                  "Loading: Fenn4 is initializing"},
        AdoptCase{"NotFound",
                  {{"health_status", 404}},
                  "Port 8132 returned HTTP 404 Not Found; refusing to replace its owner",
                  "Port 8132 returned HTTP 404 Not Found; refusing to replace its owner"},
        AdoptCase{
            "ShortContext",
            {{"health_body", R"({"service":"dexarn","model":"fenn4_120b","max_context":65535})"}},
            kNotOwner,
            kNotOwner},
        AdoptCase{
            "FractionalContext",
            {{"health_body",
              R"({"service":"dexarn","model":"fenn4_120b","max_context":65536.0,"loaded":true})"}},
            kNotOwner,
            kNotOwner},
        AdoptCase{"Silent",
                  {{"silent", true}},
                  "Port 8132 is occupied but does not respond as Fenn4; will not start a duplicate",
                  "Fenn4 is not running. Click Connect to start it."}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vellumo::engines

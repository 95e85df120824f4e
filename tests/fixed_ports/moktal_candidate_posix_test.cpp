// The Moktal candidate's load and unload against the engine double staged as moktal-serve.exe,
// with a sparse candidate model file of the pinned size, the stand-in nvidia-smi reporting a
// Tesla P100, and the installation settings, the log and the records as real files.
#include "engines/moktal/moktal_candidate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/queue/request_queue.h"
#include "api/routes/serve_local_api.h"
#include "catalog/moktal/moktal_artifacts.h"
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "core/settings/backend_route_file.h"
#include "engine/background/safe_autostart.h"
#include "engine/load/last_model_file.h"
#include "engine/process/engine_port.h"
#include "engine/process/engine_stop.h"
#include "engines/moktal/moktal_candidate_commands.h"
#include "engines/moktal/moktal_candidate_record.h"
#include "fakes/fake_nvidia_smi.h"
#include "orphan_fixture_posix.h"
#include "platform/process/process.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/process_exists.h"
#include "support/queue_tickets.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "unit/api/test_http_client.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engines {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// An upper bound for waiting on a future, so that a hang shows up as a failure. Tests that must
// prove an early return give the start a much longer deadline than this.
constexpr std::chrono::seconds kLiveness{30};
// The id that a loaded candidate reports in its answer and that the route file names as its model.
constexpr char kCandidateId[] = "Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1";

// One nvidia-smi sensor row of a Tesla P100 with `free_mib` of free memory.
std::string p100_row(std::uint64_t free_mib) {
  // Only the last column varies; it carries the free memory on which the start decides. The other
  // values are fixed and keep the row in the form that the sensor query expects.
  return fmt::format(
      "GPU-p100, Tesla P100-PCIE-16GB, 50, 0, 1000, 16384, Not Active, Not Active, 1328, 715, "
      "125.00, 125.00, 250.00, {}\n",
      free_mib);
}

// The arguments the engine gets at `port` with `context` tokens.
json engine_argv(const fs::path& model, std::uint16_t port, std::uint32_t context) {
  // Above 65536 tokens the experts are expected in host memory. The comparison is strict: 65536
  // itself still gives device, as does the normal load with 57344, while the long load with 131072
  // gives host.
  const bool host = context > 65536;
  // Numbers are written as strings because argv entries are text, and the comparison with the
  // recorded JSON would fail on a number.
  json argv = {model.string(),
               "--host",
               "127.0.0.1",
               "--port",
               std::to_string(port),
               "--max-context",
               std::to_string(context),
               "--max-concurrency",
               "1",
               "--cuda-backend",
               "12",
               "--device",
               "0",
               "--expert-residency",
               host ? "host" : "device",
               "--structured-output",
               "--vision",
               "--vision-residency",
               "overlay",
               "--default-reasoning-effort",
               "low"};
  // The size of the host share belongs to host residency alone and comes last, after the arguments
  // that both forms have in common.
  if (host) {
    argv.push_back("--expert-host-mib");
    argv.push_back("16384");
  }
  return argv;
}

// Public: the case tables below arrange their tests through it.
class MoktalCandidateTest : public vellumo::testing::TempAppDataTest {
 public:
  // Builds the world on disk first, then the state, and starts the run times last. The base class
  // must come first because root() and local_app_data() are used from the next line on. The paths
  // are set before pinned_bytes() is called, since the manifest is looked up through them.
  void SetUp() override {
    TempAppDataTest::SetUp();
    models_root_ = root() / "models";
    model_dir_ = models_root_ / "Inkling2-Abliterated-Convert";
    fs::create_directories(models_root_ / "moktal-all-x");
    // The start searches the models root for folders named moktal-all-* and runs the
    // moktal-serve.exe inside. The double is copied under that name, so the search itself is
    // exercised too.
    fs::copy_file(VELLUMO_FAKE_MOKTAL_SERVE, models_root_ / "moktal-all-x" / "moktal-serve.exe");
    write_install({{"moktalModelsRoot", models_root_.string()},
                   {"moktalCandidateModelDir", model_dir_.string()},
                   {"moktalRuntimeDir", (models_root_ / "runtime").string()}});
    write_candidate_file(pinned_bytes());
    // Both variables reach the engine double through the environment it inherits, so they must be
    // set before a test starts one. They name files and not contents, which lets a test write its
    // scenario later.
    vellumo::testing::set_env("FAKE_MOKTAL_SCENARIO", scenario_path().string().c_str());
    vellumo::testing::set_env("FAKE_MOKTAL_RECORD", record_path().string().c_str());
    // Exactly the 14336 MiB that the start demands, so the memory check passes at its limit. One
    // MiB less is refused, as a test further down shows.
    smi_.script("sensors", {.output = p100_row(14336)});
    // The port is chosen before the state is built, because the state, the route and the expected
    // command line must agree on it.
    const auto port = engine::pick_free_engine_port();
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
    core::RuntimeStateInit init;
    init.engine_port = port_;
    // The client is bound to http_runtime_, not to runtime_, and so stays usable while the work on
    // runtime_ winds down.
    init.http = HttpClient::create(http_runtime_.executor()).value();
    init.blocking = runtime_.blocking_executor();
    init.executor = runtime_.executor();
    state_ =
        std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
    // The route before a load. The model name local-model is what an unload has to bring back.
    // This sets the state in memory; the route file does not exist yet, and some tests rely on
    // that.
    ASSERT_TRUE(
        state_->backend_config.set(core::BackendConfig{.mode = core::BackendMode::tandrel2,
                                                       .base_url = core::engine_base_url(port_),
                                                       .model = "local-model"}));
    http_runtime_.start();
    runtime_.start();
  }

  // Ends the processes before the folder and the run time go away. The result of the stop is
  // dropped, because a test may have poisoned the slot lock or emptied the slot already. The base
  // class comes last, since the record file read in between lies in its folder.
  void TearDown() override {
    (void)engine::stop_managed_llama_server(*state_);
    // The slot knows one engine at most, the record file knows those that a test started. Going
    // through the record also ends an engine that a failed test left outside the slot.
    for (const json& start : engine_starts()) {
      vellumo::testing::end_process(start["pid"].get<std::uint32_t>());
    }
    // This gives up only the fixture's reference. Tasks that still hold the state let go of it
    // when runtime_ stops.
    state_.reset();
    runtime_.stop();
    vellumo::testing::set_env("FAKE_MOKTAL_SCENARIO", nullptr);
    vellumo::testing::set_env("FAKE_MOKTAL_RECORD", nullptr);
    TempAppDataTest::TearDown();
  }

  // Replaces the whole settings file, so a caller has to pass the complete set of keys.
  void write_install(const json& settings) const {
    vellumo::testing::write_text(local_app_data() / "Vellumo" / "engine-install.json",
                                 settings.dump());
  }

  // The size the pinned manifest expects of the candidate file.
  std::uint64_t pinned_bytes() const {
    // Taken from the manifest instead of repeated here, so that a new pin needs no change in the
    // tests. It works once SetUp has set both paths.
    return catalog::check_pinned_artifact_manifest(model_dir_, models_root_)
        ->artifacts.front()
        .expected_bytes;
  }

  // A sparse candidate model file of `bytes`.
  void write_candidate_file(std::uint64_t bytes) const {
    // The file is emptied and then stretched to its size, so a second call leaves exactly the new
    // size. The content reads as zeros and takes hardly any disk space where the file system
    // supports holes. The tests can do with that because the start checks the size, not the
    // content.
    vellumo::testing::write_text(model_file(), "");
    fs::resize_file(model_file(), bytes);
  }

  // Has to be called before the engine is started to have an effect on its start-up.
  void set_scenario(const json& scenario) const {
    vellumo::testing::write_text(scenario_path(), scenario.dump());
  }

  fs::path model_file() const {
    return model_dir_ / "Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1-moktal-v3.moktal";
  }
  fs::path scenario_path() const { return root() / "moktal-scenario.json"; }
  fs::path record_path() const { return root() / "moktal-record.jsonl"; }
  // The log lies in a different folder from the records that data_file() names.
  fs::path log_path() const {
    return local_app_data() / "ai.ostrafy.vellumo" / "moktal-candidate.log";
  }
  fs::path data_file(const char* name) const { return local_app_data() / "Vellumo" / name; }
  std::string log_text() const { return log_path().string(); }

  // The start lines of every engine double run so far.
  std::vector<json> engine_starts() const {
    // A missing record file counts as no starts. The lines come in two kinds, starts with an argv
    // and served requests, and only the first kind is returned, in the order written.
    std::vector<json> found;
    std::istringstream lines(vellumo::testing::read_text(record_path()).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      // Parsed without exceptions: a line that an engine is still writing gives a discarded value,
      // which is no object and is skipped.
      const auto record = json::parse(line, nullptr, false);
      if (record.is_object() && record.contains("argv")) found.push_back(record);
    }
    return found;
  }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    // The work runs on the threads of runtime_ while the test thread waits here. Calling this from
    // one of those threads would block a thread that the work may need. An exception from the
    // coroutine comes out of get().
    auto done =
        boost::asio::co_spawn(runtime_.executor(), std::move(work), boost::asio::use_future);
    EXPECT_EQ(done.wait_for(kLiveness), std::future_status::ready);
    return done.get();
  }

  // The start with shortened waits: a readiness deadline of `deadline`, and `settle` after the
  // previous engine's stop.
  std::future<Result<nlohmann::ordered_json>> start_async(
      std::chrono::milliseconds deadline = std::chrono::milliseconds(1500),
      std::chrono::milliseconds settle = std::chrono::milliseconds(10)) {
    // With the defaults given here the readiness is checked every 50 ms for 1.5 seconds, about 30
    // times at most. The future comes back at once, so a test can interfere while the start is
    // running.
    Timing timing;
    timing.moktal_stop_settle = settle;
    timing.moktal_ready_pause = std::chrono::milliseconds(50);
    timing.moktal_ready_deadline = deadline;
    return boost::asio::co_spawn(
        runtime_.executor(), start_moktal_candidate(state_, kMoktalCandidateContext, false, timing),
        boost::asio::use_future);
  }
  Result<nlohmann::ordered_json> start(
      std::chrono::milliseconds deadline = std::chrono::milliseconds(1500),
      std::chrono::milliseconds settle = std::chrono::milliseconds(10)) {
    auto done = start_async(deadline, settle);
    // The wait is bounded by kLiveness and not by the deadline passed in. A start with a deadline
    // of ten minutes must therefore finish within 30 seconds or the test fails.
    EXPECT_EQ(done.wait_for(kLiveness), std::future_status::ready);
    return done.get();
  }
  core::CommandAnswer unload() { return run(unload_moktal_candidate(*state_, {})); }

  // The process id of the engine in the slot; 0 when it is empty.
  std::uint32_t slot_pid() {
    // The slot is read under its lock. The answer 0 stands for three cases: an empty slot, a slot
    // without a process, and a lock that could not be taken, for instance after it was poisoned.
    return state_->llama_child
        .with([](const std::optional<core::ChildProcessSlot>& slot) {
          return slot && slot->process ? slot->process->pid() : 0u;
        })
        .value_or(0u);
  }

  // A stand-in for the engine that runs before the start: a sleeping child in the slot.
  std::uint32_t put_previous_engine() {
    // Sleeps for 60 seconds, twice kLiveness, so within one bounded wait it does not end by
    // itself. If it disappears, the start has stopped it.
    auto child = platform::spawn_process({.program = "/bin/sleep", .args = {"60"}});
    EXPECT_TRUE(child) << child.error();
    // Read while the handle is still here; the next line moves it into the slot.
    const std::uint32_t pid = (*child)->pid();
    EXPECT_TRUE(state_->llama_child.set(core::ChildProcessSlot{std::move(*child)}));
    return pid;
  }

  // A missing or unreadable file gives a discarded value instead of an exception, so a comparison
  // with it fails as a normal expectation.
  json route_file() const {
    return json::parse(vellumo::testing::read_text(data_file("backend-route.json")).value_or(""),
                       nullptr, false);
  }

  // The gateway's tasks keep the state until the run time is gone; the shared HTTP client lives
  // on a run time of its own, which outlives them.
  core::AsyncRuntime http_runtime_{1, 1};
  core::AsyncRuntime runtime_{2, 2};
  std::shared_ptr<core::RuntimeState> state_;
  vellumo::testing::FakeNvidiaSmi smi_;
  fs::path models_root_, model_dir_;
  std::uint16_t port_ = 0;
};

// The window's two loads, each followed by the unload and a second unload.
struct LoadCase {
  const char* name;
  // Both load commands share this signature, so one test body can run either. They go through the
  // full command with its own timing, not through the shortened start above.
  std::function<boost::asio::awaitable<core::CommandAnswer>(core::RuntimeState&, json)> command;
  // Expected in the answer, the command line, the last model record and the state alike.
  std::uint32_t context;
};

// Lets GoogleTest print the case by name; a std::function has no readable form.
void PrintTo(const LoadCase& test_case, std::ostream* out) { *out << test_case.name; }

class MoktalLoadTest : public MoktalCandidateTest,
                       public ::testing::WithParamInterface<LoadCase> {};

TEST_P(MoktalLoadTest, LoadsTheCandidateInTheEngineSlotThenTheUnloadGivesTheRouteBack) {
  const LoadCase& load = GetParam();
  const auto loaded = run(load.command(*state_, {}));
  ASSERT_TRUE(loaded) << loaded.error();
  // Compared as text, so the order of the keys counts. The json type used here sorts them by name,
  // and the answer has to list them in that same order.
  EXPECT_EQ(loaded->dump(), json({{"context", load.context},
                                  {"log", log_text()},
                                  {"modelId", kCandidateId},
                                  {"port", port_},
                                  {"status", "loaded"}})
                                .dump());
  const auto starts = engine_starts();
  ASSERT_EQ(starts.size(), 1u);
  // The double notes the arguments it was started with, which makes this a check of the real
  // command line, including the choice between device and host.
  EXPECT_EQ(starts[0]["argv"], engine_argv(model_file(), port_, load.context));
  const std::uint32_t pid = starts[0]["pid"];
  EXPECT_EQ(slot_pid(), pid);
  // The log must hold these two lines and nothing else, so the output of the engine goes there
  // complete and without additions by the loader.
  EXPECT_EQ(vellumo::testing::read_text(log_path()),
            fmt::format("moktal-serve listening on 127.0.0.1:{}\nmoktal-serve loading {}\n", port_,
                        model_file().string()));
  // A load writes the route to disk as well: the address stays that of the engine port, and the
  // model changes from local-model to the candidate.
  EXPECT_EQ(route_file(), json({{"mode", "tandrel2"},
                                {"baseUrl", core::engine_base_url(port_)},
                                {"model", kCandidateId},
                                {"runtimeSelectionVersion", 1}}));
  // The last model record is what a start-up restore or a restart after an idle stop works from.
  // Its context must be the one loaded, or the engine would come back with other arguments.
  const json last_model =
      json::parse(vellumo::testing::read_text(data_file("last-model.json")).value_or(""));
  EXPECT_EQ(last_model["model_path"], model_file().string());
  EXPECT_EQ(last_model["context"], load.context);
  EXPECT_EQ(last_model["parallel_slots"], 1);
  EXPECT_EQ(last_model["speculative_mode"], "none");
  EXPECT_EQ(state_->model_loaded.load(), 1);
  EXPECT_EQ(state_->context_window.get().value(), load.context);

  // From here on the way back is checked. The process must be gone, the slot empty and the old
  // model name in the route file again, while the address has not changed.
  const auto unloaded = unload();
  ASSERT_TRUE(unloaded) << unloaded.error();
  EXPECT_EQ(unloaded->dump(), R"({"status":"unloaded","wasCandidate":true})");
  EXPECT_FALSE(vellumo::testing::process_exists(pid));
  EXPECT_EQ(slot_pid(), 0u);
  EXPECT_EQ(route_file()["model"], "local-model");
  EXPECT_EQ(route_file()["baseUrl"], core::engine_base_url(port_));
  EXPECT_EQ(state_->model_loaded.load(), 0);
  // The second unload finds no candidate and still succeeds; it differs in wasCandidate alone, so
  // callers may repeat it.
  EXPECT_EQ(unload()->dump(), R"({"status":"unloaded","wasCandidate":false})");
}

// The two contexts lie on either side of the 65536 limit in engine_argv, so both forms of the
// command line are covered.
INSTANTIATE_TEST_SUITE_P(Loads, MoktalLoadTest,
                         ::testing::Values(LoadCase{"Normal", load_moktal_candidate, 57344},
                                           LoadCase{"Long", load_moktal_candidate_long, 131072}),
                         [](const ::testing::TestParamInfo<LoadCase>& param) {
                           return param.param.name;
                         });

// Refusals that leave the running engine alone.
struct RefusalCase {
  const char* name;
  // The vector belongs to the test body and outlives the start. A permit put into it therefore
  // stays in force during the start; one local to the function would be gone before it.
  std::function<void(MoktalCandidateTest&, std::vector<api::QueuePermit>&)> arrange;
  // A function and not a string, because the cases are built when the suite is registered. The
  // paths and the pinned size that some texts contain exist only once a fixture is set up.
  std::function<std::string(const MoktalCandidateTest&)> text;
};

void PrintTo(const RefusalCase& test_case, std::ostream* out) { *out << test_case.name; }

// Shared by a missing file and a file of another size, for which the start gives the same text.
// The number in it is the size expected, not the size found.
std::string artifact_refusal(const MoktalCandidateTest& test) {
  return fmt::format(
      "Candidate artifact missing or size mismatch "
      "(Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1-moktal-v3.moktal \u00b7 expected {} "
      "bytes); download/convert it first",
      test.pinned_bytes());
}

class MoktalRefusalTest : public MoktalCandidateTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

// The checks under test must all come before the stop of the running engine. A check moved behind
// the stop would still return its text, but the slot would no longer hold the earlier pid.
TEST_P(MoktalRefusalTest, RefusesBeforeTheRunningEngineIsStopped) {
  const std::uint32_t previous = put_previous_engine();
  std::vector<api::QueuePermit> tickets;
  GetParam().arrange(*this, tickets);

  const auto started = start();

  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), GetParam().text(*this));
  EXPECT_EQ(slot_pid(), previous);
  EXPECT_TRUE(engine_starts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, MoktalRefusalTest,
    ::testing::Values(
        RefusalCase{"PendingRequest",
                    [](MoktalCandidateTest& test, std::vector<api::QueuePermit>& tickets) {
                      // A request that is admitted but not finished makes the queue busy for as
                      // long as its permit lives.
                      tickets.push_back(vellumo::testing::admit_ticket(*test.state_->request_queue,
                                                                       "req-waiting"));
                    },
                    [](const MoktalCandidateTest&) {
                      return std::string(
                          "Vellumo is busy handling requests; wait until idle, "
                          "then load the candidate.");
                    }},
        RefusalCase{"BrambleDexSelected",
                    [](MoktalCandidateTest& test, std::vector<api::QueuePermit>&) {
                      ASSERT_TRUE(test.state_->backend_config.write(
                          [](core::BackendConfig& c) { c.mode = core::BackendMode::brambledex; }));
                    },
                    [](const MoktalCandidateTest&) {
                      return std::string(
                          "BrambleDex runtime is selected; unload it first, then "
                          "load the Moktal candidate.");
                    }},
        RefusalCase{"AnotherLoad",
                    [](MoktalCandidateTest& test, std::vector<api::QueuePermit>&) {
                      // Takes the flag that marks a load in progress without running one. The
                      // start has to refuse and not wait for it.
                      test.state_->load_busy.store(1);
                    },
                    [](const MoktalCandidateTest&) {
                      return std::string(
                          "Another model load is in progress; wait for it to finish.");
                    }},
        RefusalCase{"MissingArtifact",
                    [](MoktalCandidateTest& test, std::vector<api::QueuePermit>&) {
                      fs::remove(test.model_file());
                    },
                    artifact_refusal},
        RefusalCase{"ArtifactOfAnotherSize",
                    [](MoktalCandidateTest& test, std::vector<api::QueuePermit>&) {
                      // One byte too many is refused as well, so the size must match exactly; a
                      // file that is merely large enough does not pass.
                      test.write_candidate_file(test.pinned_bytes() + 1);
                    },
                    artifact_refusal},
        RefusalCase{"NoStagedEngine",
                    [](MoktalCandidateTest& test, std::vector<api::QueuePermit>&) {
                      fs::remove_all(test.models_root_ / "moktal-all-x");
                    },
                    [](const MoktalCandidateTest& test) {
                      // The backslash before the pattern is fixed text, so the message mixes both
                      // separators when the tests run on POSIX.
                      return "Staged moktal-serve.exe not found under " +
                             test.models_root_.string() + "\\moktal-all-*";
                    }}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST_F(MoktalCandidateTest, TooLittleFreeVideoMemoryLeavesNoEngineRunning) {
  const std::uint32_t previous = put_previous_engine();
  // One MiB below the limit of 14336. Free memory can be judged only after the previous engine has
  // given up its share, so unlike the refusals above this one costs the running engine: it is gone
  // and no new one takes its place.
  smi_.script("sensors", {.output = p100_row(14335)});

  const auto started = start();

  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Not enough free VRAM after unloading the current engine (14335 MiB free, need >= "
            "14336 MiB). Close other GPU apps and retry.");
  EXPECT_FALSE(vellumo::testing::process_exists(previous));
  EXPECT_EQ(slot_pid(), 0u);
  EXPECT_TRUE(engine_starts().empty());
}

TEST_F(MoktalCandidateTest, AnEngineThatExitsDuringStartUpIsToldWithoutWaitingForTheDeadline) {
  // The engine ends at once with code 3 and does not list the model before that.
  set_scenario({{"listed_after_ms", -1}, {"exit_after_ms", 0}, {"exit_code", 3}});

  // The deadline of ten minutes is far beyond the 30 seconds that start() waits. Returning in time
  // thus proves that the exit was noticed and the deadline not waited for.
  const auto started = start(std::chrono::minutes(10));

  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Candidate engine exited during startup (exit code: 3); see " + log_text());
  EXPECT_EQ(state_->model_loaded.load(), 0);
}

TEST_F(MoktalCandidateTest, AnEngineThatNeverListsTheCandidateIsStoppedAtTheDeadline) {
  // A negative value keeps the model out of the list for good, while the process itself goes on
  // running.
  set_scenario({{"listed_after_ms", -1}});

  const auto started = start();

  ASSERT_FALSE(started);
  // The 240s are fixed wording; the deadline used here is the 1.5 seconds that start() passes by
  // default.
  EXPECT_EQ(started.error(),
            "Candidate engine did not become ready within 240s; it was stopped. See " + log_text());
  ASSERT_EQ(engine_starts().size(), 1u);
  EXPECT_FALSE(vellumo::testing::process_exists(engine_starts()[0]["pid"].get<std::uint32_t>()));
  EXPECT_EQ(slot_pid(), 0u);
  EXPECT_EQ(state_->model_loaded.load(), 0);
  // The route is written only after the engine is ready. SetUp put its route into memory alone, so
  // the file must still be missing.
  EXPECT_FALSE(fs::exists(data_file("backend-route.json")));
}

TEST_F(MoktalCandidateTest, TheStartUpRestoreStartsThePinnedCandidateUnderItsOwnLoadFlag) {
  // The task reads this record, so it has to be saved before the task runs. The long context lets
  // the argv below show that the saved value is used and not the normal one.
  engine::save_last_model_request(candidate_request(model_file(), kMoktalCandidateLongContext));
  Timing timing;
  timing.autostart_delay = std::chrono::milliseconds(10);

  run(engine::safe_autostart_task(state_, timing));

  const auto starts = engine_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["argv"], engine_argv(model_file(), port_, kMoktalCandidateLongContext));
  EXPECT_EQ(state_->model_loaded.load(), 1);
  // The flag has to be free again after the restore, or the next load would be refused as another
  // load in progress.
  EXPECT_EQ(state_->load_busy.load(), 0);
  EXPECT_THAT(engine::testing::stage_messages(*state_, "safe_autostart"),
              ::testing::ElementsAre("Startup restore of " + model_file().filename().string() +
                                     " completed."));
}

// A chat sent to the gateway on a port of its own; answers the reply.
boost::beast::http::response<boost::beast::http::string_body> chat_on_gateway(
    core::AsyncRuntime& runtime, const std::shared_ptr<core::RuntimeState>& state) {
  // Port 0 lets the system choose a free port, and the request below takes the real one from the
  // gateway. The gateway lives until this function returns, which is after the reply has been read
  // in full.
  const auto gateway =
      api::start_local_api(runtime.io_executors(), runtime.blocking_executor(), state,
                           boost::asio::ip::make_address_v4("127.0.0.1"), 0);
  EXPECT_TRUE(gateway) << gateway.error();
  api::testing::TestHttpClient client(*gateway);
  return client.exchange(api::testing::make_request(
      boost::beast::http::verb::post, "/v1/chat/completions", gateway->port(),
      R"({"messages":[{"role":"user","content":"Say hello"}]})"));
}

TEST_F(MoktalCandidateTest, AChatOnTheGatewayReachesTheLoadedCandidate) {
  ASSERT_TRUE(run(load_moktal_candidate(*state_, {})));

  const auto reply = chat_on_gateway(runtime_, state_);

  ASSERT_EQ(reply.result_int(), 200) << reply.body();
  // This sentence comes from the engine double, so the answer passed through the gateway from the
  // candidate. The record checked below shows the same from the side of the engine.
  EXPECT_EQ(json::parse(reply.body())["choices"][0]["message"]["content"], "Hello from Moktal.");
  std::istringstream lines(vellumo::testing::read_text(record_path()).value_or(""));
  std::vector<std::string> requests;
  for (std::string line; std::getline(lines, line);) {
    const auto record = json::parse(line);
    // Skips the start lines, which have an argv in place of a request.
    if (record.contains("request")) requests.push_back(record["request"]);
  }
  EXPECT_THAT(requests, ::testing::Contains("POST /v1/chat/completions"));
}

// The idle unload stops the engine and keeps the last model request: the next chat restarts the
// candidate, not llama-server with the candidate's file.
TEST_F(MoktalCandidateTest, AChatAfterTheIdleUnloadRestartsTheCandidate) {
  ASSERT_TRUE(run(load_moktal_candidate(*state_, {})));
  // Stops the engine without unload(). An unload would also give the route back to local-model,
  // and the chat would then have no candidate to restart.
  ASSERT_TRUE(engine::stop_managed_llama_server(*state_));
  ASSERT_EQ(state_->model_loaded.load(), 0);

  const auto reply = chat_on_gateway(runtime_, state_);

  ASSERT_EQ(reply.result_int(), 200) << reply.body();
  EXPECT_EQ(json::parse(reply.body())["choices"][0]["message"]["content"], "Hello from Moktal.");
  const auto starts = engine_starts();
  ASSERT_EQ(starts.size(), 2u);
  // The second start must match a normal load, with the same model file, port and context. The
  // chat waits for it and still gets its 200.
  EXPECT_EQ(starts[1]["argv"], engine_argv(model_file(), port_, kMoktalCandidateContext));
}

// A candidate engine that a killed application left on the engine port: its parent is gone.
using MoktalOrphanTest = engine::OrphanFixture<MoktalCandidateTest>;

TEST_F(MoktalOrphanTest, ACandidateLeftByAKilledApplicationIsStoppedByTheNextStart) {
  // Started through the helper of the orphan fixture and listening on port_, this engine is not in
  // the slot. The start has to find it without a handle and end it, because the new engine needs
  // the same port.
  const std::uint32_t orphan = starter().start(models_root_ / "moktal-all-x" / "moktal-serve.exe",
                                               engine::loopback(std::to_string(port_)));

  // Uses the default pause after a stop instead of the 10 ms of the other tests, and a readiness
  // deadline as long as the wait in start().
  const auto started = start(kLiveness, Timing{}.moktal_stop_settle);

  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(engine::killed_and_reaped(orphan));
  EXPECT_NE(slot_pid(), 0u);
  // The slot must hold the newly started engine; taking over the one left behind would be wrong
  // even though it serves the same model.
  EXPECT_NE(slot_pid(), orphan);
}

// What ends a start from outside while it runs: the unload, or a poisoned slot lock.
struct InterruptionCase {
  const char* name;
  // When: once the previous engine is stopped (during the pause after it), or once the
  // candidate engine is in the slot (during the readiness wait).
  bool during_readiness;
  // Runs on the test thread while the start goes on in runtime_.
  std::function<void(MoktalCandidateTest&)> interrupt;
  const char* text;
};

void PrintTo(const InterruptionCase& test_case, std::ostream* out) { *out << test_case.name; }

class MoktalInterruptionTest : public MoktalCandidateTest,
                               public ::testing::WithParamInterface<InterruptionCase> {};

TEST_P(MoktalInterruptionTest, TheStartKillsItsEngineAndRecordsNothing) {
  const InterruptionCase& interruption = GetParam();
  // The engine does not become ready by itself, so the start is still waiting when the
  // interruption comes.
  set_scenario({{"listed_after_ms", -1}});
  // The previous engine serves as a signal: once its process is gone, the pause after the stop has
  // begun. The readiness case needs no such signal and leaves the pid at 0, unused.
  const std::uint32_t previous = interruption.during_readiness ? 0 : put_previous_engine();
  // Written beforehand so that there is a file to compare. An interrupted start must leave it
  // unchanged to the byte.
  ASSERT_TRUE(core::save_backend_route(state_->backend_config.get().value()));
  const auto route_before = vellumo::testing::read_text(data_file("backend-route.json"));
  // The deadline of ten minutes cannot be what ends the start. For the early interruptions the
  // pause is stretched to 3 seconds, which leaves time to notice the end of the previous engine
  // and step in before the new one is registered.
  auto started = start_async(std::chrono::minutes(10), interruption.during_readiness
                                                           ? std::chrono::milliseconds(10)
                                                           : std::chrono::milliseconds(3000));
  if (interruption.during_readiness) {
    ASSERT_TRUE(vellumo::testing::eventually([&] { return slot_pid() != 0; }));
  } else {
    // Within the pause after the previous engine's stop, before the registration.
    ASSERT_TRUE(
        vellumo::testing::eventually([&] { return !vellumo::testing::process_exists(previous); }));
  }
  interruption.interrupt(*this);

  // Must be an ASSERT: get() on a start that hangs would block until the deadline of ten minutes.
  ASSERT_EQ(started.wait_for(kLiveness), std::future_status::ready);
  const auto result = started.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), interruption.text);
  // Depending on the moment, the record may hold no engine or the one that was started. In either
  // case none may be left running.
  for (const json& engine : engine_starts()) {
    EXPECT_FALSE(vellumo::testing::process_exists(engine["pid"].get<std::uint32_t>()));
  }
  EXPECT_EQ(vellumo::testing::read_text(data_file("backend-route.json")), route_before);
  EXPECT_FALSE(fs::exists(data_file("last-model.json")));
  EXPECT_EQ(state_->model_loaded.load(), 0);
}

// An unload gives the same text in both phases, because either way the start finds its handle gone
// from the slot. A poisoned lock leaves it unable to look into the slot and has a text of its own.
INSTANTIATE_TEST_SUITE_P(
    Interruptions, MoktalInterruptionTest,
    ::testing::Values(
        InterruptionCase{"UnloadDuringReadiness", true,
                         [](MoktalCandidateTest& test) { ASSERT_TRUE(test.unload()); },
                         "Candidate engine handle was cleared during startup (unload raced the "
                         "load)."},
        InterruptionCase{"UnloadBeforeRegistration", false,
                         [](MoktalCandidateTest& test) { ASSERT_TRUE(test.unload()); },
                         "Candidate engine handle was cleared during startup (unload raced the "
                         "load)."},
        InterruptionCase{
            "PoisonedSlotBeforeRegistration", false,
            [](MoktalCandidateTest& test) { test.state_->llama_child.poison_for_testing(); },
            "Runtime process lock failed"}),
    [](const ::testing::TestParamInfo<InterruptionCase>& param) { return param.param.name; });

}  // namespace
}  // namespace vellumo::engines

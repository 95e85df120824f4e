// The engine host's own loads against the test engine started as llama-server: the start-up
// restore of the last model and the thermal failover chosen by the monitor from the stand-in
// nvidia-smi's sensor rows. Both pick engine ports of the fixed range.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "core/model_selection_files.h"
#include "core/runtime_state.h"
#include "engine/engine_stop.h"
#include "engine/last_model_file.h"
#include "engine/model_load.h"
#include "engine/safe_autostart.h"
#include "engine/stop_local_model.h"
#include "fakes/fake_nvidia_smi.h"
#include "fakes/runtime_step_fixture.h"
#include "gpu/gpu_monitor.h"
#include "gpu/gpu_telemetry_query.h"
#include "support/eventually.h"
#include "support/process_exists.h"
#include "support/temp_app_data.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vellumo::testing::process_exists;
using vellumo::testing::ScopedEnv;

constexpr const char* kModelName = "restored.gguf";

class BackgroundLoadTest : public vellumo::testing::RuntimeStepFixture {
 protected:
  void SetUp() override {
    RuntimeStepFixture::SetUp();
    serve({});
    model_ = root() / "models" / kModelName;
    fs::create_directories(model_.parent_path());
    std::ofstream(model_, std::ios::binary) << "GGUF" << std::string(4092, '\0');
    ASSERT_TRUE(state_->backend_config.write(
        [](core::BackendConfig& config) { config.llama_server_path = VELLUMO_FAKE_ENGINE; }));
    mode("cpu-ram");
    waits_.poll = 50ms;
    waits_.memory_release = 10ms;
    record_ = root() / "launch.json";
  }

  void TearDown() override {
    if (state_) {
      EXPECT_TRUE(vellumo::testing::eventually([&] { return state_->load_busy.load() == 0; }));
      (void)stop_managed_llama_server(*state_);
    }
    RuntimeStepFixture::TearDown();
  }

  void mode(const std::string& gpu_mode) {
    ASSERT_TRUE(state_->vgpu_config.write([&](gpu::VgpuConfig& c) { c.mode = gpu_mode; }));
  }

  LoadedModelRequest launch() const {
    return {.model_path = model_.string(),
            .context = 8192,
            .parallel_slots = 1,
            .speculative_mode = "none",
            .performance_mode = "auto"};
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future);
  }

  std::optional<std::uint32_t> engine_pid() {
    const auto child = engine_child_pid(*state_, 0);
    return child ? std::optional(child->second) : std::nullopt;
  }

  std::vector<std::string> messages(const std::string& stage) {
    return engine::testing::stage_messages(*state_, stage);
  }

  // The command line and environment of the last engine launch.
  nlohmann::json last_launch() const { return nlohmann::json::parse(std::ifstream(record_)); }

  void scenario(const nlohmann::json& body) {
    const auto path = root() / "scenario.json";
    std::ofstream(path) << body.dump();
    scenario_env_.emplace("FAKE_LLAMA_SERVER_SCENARIO", path.c_str());
  }

  fs::path model_;
  fs::path record_;
  LoadTiming waits_;
  std::optional<ScopedEnv> scenario_env_;
};

// --- The start-up restore.

class AutoRestoreTest : public BackgroundLoadTest {
 protected:
  void SetUp() override {
    BackgroundLoadTest::SetUp();
    timing_.autostart_delay = 10ms;
    timing_.unload_memory_settle = 1ms;
  }

  void restore() { run(safe_autostart_task(state_, timing_, waits_)); }

  std::future<void> start_restore() { return start(safe_autostart_task(state_, timing_, waits_)); }

  bool progress_seen(const std::string& stage) {
    for (const auto& seen : progress()) {
      if (seen.stage == stage) {
        return true;
      }
    }
    return false;
  }

  Timing timing_;
};

TEST_F(AutoRestoreTest, TheSavedModelIsLoadedAfterTheWait) {
  save_last_model_request(launch());

  restore();

  EXPECT_EQ(state_->model_loaded.load(), 1);
  EXPECT_EQ(state_->load_busy.load(), 0);
  ASSERT_FALSE(progress().empty());
  EXPECT_EQ(progress().front(),
            (vellumo::testing::ProgressSeen{"Loading last model", 2,
                                   "Restoring restored.gguf at 8192 context. Press Unload to "
                                   "cancel."}));
  const auto logged = messages("safe_autostart");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0],
            "Restoring the last loaded model restored.gguf at 8192 context using the saved GPU "
            "policy (mode=cpu-ram); the loader picks GPU or CPU/RAM from the live thermal "
            "state.");
  EXPECT_EQ(logged[1],
            "Startup restore of restored.gguf completed: Model loaded. Context 8192. OpenAI API: "
            "http://127.0.0.1:11435/v1");
}

TEST_F(AutoRestoreTest, AutoloadOffDoesNothing) {
  save_last_model_request(launch());
  ASSERT_TRUE(core::save_autoload_saved_model(false));

  restore();

  EXPECT_EQ(state_->model_loaded.load(), 0);
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(messages("safe_autostart").empty());
}

TEST_F(AutoRestoreTest, AnUnloadDuringTheWaitEndsTheRestore) {
  save_last_model_request(launch());
  timing_.autostart_delay = 2s;
  auto restoring = start_restore();
  ASSERT_TRUE(vellumo::testing::eventually([&] { return progress_seen("Loading last model"); }));

  ASSERT_TRUE(run(stop_local_model(state_, timing_)));
  restoring.get();

  EXPECT_EQ(engine_pid(), std::nullopt);
  EXPECT_EQ(state_->model_loaded.load(), 0);
  EXPECT_TRUE(messages("safe_autostart").empty());
}

TEST_F(AutoRestoreTest, AnUnloadDuringTheFirstLoadIsNotRetried) {
  save_last_model_request(launch());
  scenario({{"loading_ms", 600000}});
  waits_.ready_small = 3s;  // bounds a retry, which would never become ready
  auto restoring = start_restore();
  ASSERT_TRUE(vellumo::testing::eventually([&] { return engine_pid().has_value(); }));
  const auto first = *engine_pid();

  ASSERT_TRUE(run(stop_local_model(state_, timing_)));
  restoring.get();

  EXPECT_FALSE(process_exists(first));
  EXPECT_EQ(engine_pid(), std::nullopt) << "no second engine was started";
  const auto logged = messages("safe_autostart");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], "Startup restore of restored.gguf failed: Model load cancelled by Unload.");
}

TEST_F(AutoRestoreTest, AnotherFirstFailureIsRetriedOnCpuAndRam) {
  save_last_model_request(launch());
  mode("hybrid");  // needs CUDA, which this machine's inventory does not report
  const ScopedEnv record_env("FAKE_LLAMA_SERVER_LAUNCH_RECORD", record_.c_str());

  restore();

  const auto logged = messages("safe_autostart");
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[1],
            "GPU placement was not available at startup; retrying the same GGUF on CPU + RAM.");
  EXPECT_TRUE(logged[2].starts_with("Startup restore of restored.gguf completed: Model loaded."))
      << logged[2];
  EXPECT_EQ(last_launch().at("env").at("CUDA_VISIBLE_DEVICES"), "-1");
  EXPECT_EQ(state_->load_fallback.load(), 0) << "the override ends with the retry";
  EXPECT_EQ(state_->model_loaded.load(), 1);
}

// --- The thermal failover.

constexpr const char* kUuid = "GPU-1a2b3c4d-0000-4f4f-abcd-0123456789ab";
constexpr std::uint64_t kNow = 1'800'000'000'000;

// One sensor row of the pinned P100 at `temperature`, throttled or not.
std::string sensor_row(int temperature, bool throttled) {
  return std::string(kUuid) + ", Tesla P100-PCIE-16GB, " + std::to_string(temperature) +
         ", 97, 15000, 16384, " + (throttled ? "Active" : "Not Active") +
         ", Not Active, 1328, 715, 125.00, 125.00, 250.00, 1384\n";
}

class ThermalFailoverTest : public BackgroundLoadTest {
 protected:
  // A model loaded on the pinned P100 ("single", its cooling verified), with thermal
  // protection on.
  void SetUp() override {
    BackgroundLoadTest::SetUp();
    smi_.emplace();
    smi_->script("inventory",
                 {.output = std::string(kUuid) + ", Tesla P100-PCIE-16GB, 16384, 1384, 15000\n"});
    smi_->script("memory", {.output = std::string(kUuid) + ", Tesla P100-PCIE-16GB, 16384, 15000\n"});
    smi_->script("sensors", {.output = sensor_row(50, false)});
    ASSERT_TRUE(state_->vgpu_config.write([](gpu::VgpuConfig& c) {
      c.mode = "single";
      c.thermal_protection = true;
      c.p100_cooling_verified = true;
    }));
    ModelLoadRequest load{.launch = launch(), .request_id = "req-1", .waits = waits_};
    std::uint8_t slot = 0;
    const auto loaded = run(load_llama_server_model(state_, std::move(load), slot));
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(state_->vgpu_active.get().value().value().profile, "single");
    first_pid_ = engine_pid().value();
    state_->last_request_start_ms.store(kNow - 3'600'000);
  }

  void TearDown() override {
    smi_.reset();
    BackgroundLoadTest::TearDown();
  }

  void cpu_fallback(bool on) {
    ASSERT_TRUE(state_->vgpu_config.write([on](gpu::VgpuConfig& c) {
      c.cpu_fallback_on_critical = on;
    }));
  }

  void cool_split(bool on) {
    ASSERT_TRUE(state_->thermal.write([on](gpu::ThermalState& t) { t.cool_split_active = on; }));
  }

  // One monitor cycle on the stand-in's current rows; waits for the action it started.
  gpu::MonitorCycleOutcome cycle() {
    const auto outcome = gpu::run_monitor_cycle(*state_, gpu::query_gpu_telemetry(), clock_);
    EXPECT_TRUE(vellumo::testing::eventually([&] { return state_->load_busy.load() == 0; }));
    return outcome;
  }

  std::optional<vellumo::testing::FakeNvidiaSmi> smi_;
  ManualClock clock_{kNow};
  std::uint32_t first_pid_ = 0;
};

TEST_F(ThermalFailoverTest, AThrottledGpuReloadsWithTheCoolerSplit) {
  smi_->script("sensors", {.output = sensor_row(70, true)});

  EXPECT_EQ(cycle().thermal_action, gpu::RuleOutcome::started);

  const auto logged = messages("thermal_failover");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0],
            "GPU is thermally throttling; reloading the SAME GGUF with a cooler split (trunk "
            "stays on the GPU, more expert layers move to system RAM). No in-flight stream is "
            "moved.");
  EXPECT_NE(engine_pid(), first_pid_) << "the same GGUF was reloaded";
  EXPECT_EQ(state_->model_loaded.load(), 1);
  EXPECT_EQ(state_->load_fallback.load(), 0);
  EXPECT_EQ(state_->last_thermal_action_ms.load(), kNow);
}

TEST_F(ThermalFailoverTest, ACriticalGpuWithTheCoolSplitUsedFailsOverToCpuAndRam) {
  cpu_fallback(true);
  cool_split(true);
  smi_->script("sensors", {.output = sensor_row(90, false)});
  const ScopedEnv record_env("FAKE_LLAMA_SERVER_LAUNCH_RECORD", record_.c_str());

  EXPECT_EQ(cycle().thermal_action, gpu::RuleOutcome::started);

  const auto logged = messages("thermal_failover");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0],
            "GPU is at the critical tier; idle failover to the SAME GGUF on CPU + RAM started. No "
            "in-flight stream will be moved.");
  EXPECT_TRUE(logged[1].starts_with("CPU/RAM failover ready: Model loaded.")) << logged[1];
  const auto argv = last_launch().at("argv").get<std::vector<std::string>>();
  const auto layers = std::find(argv.begin(), argv.end(), "--n-gpu-layers");
  ASSERT_NE(layers, argv.end());
  EXPECT_EQ(*(layers + 1), "0");
  EXPECT_EQ(last_launch().at("env").at("CUDA_VISIBLE_DEVICES"), "-1");
  EXPECT_EQ(state_->vgpu_active.get().value().value().profile, "cpu-ram");
  EXPECT_EQ(state_->load_fallback.load(), 0);
}

TEST_F(ThermalFailoverTest, ACriticalGpuWithoutCpuFallbackIsVented) {
  cpu_fallback(false);
  cool_split(true);
  smi_->script("sensors", {.output = sensor_row(90, false)});

  EXPECT_EQ(cycle().thermal_action, gpu::RuleOutcome::started);

  EXPECT_FALSE(process_exists(first_pid_));
  EXPECT_EQ(engine_pid(), std::nullopt);
  EXPECT_EQ(state_->model_loaded.load(), 0);
  EXPECT_EQ(messages("thermal_vent"),
            std::vector<std::string>{
                "GPU stayed at the critical tier with the derated split: unloaded engine PID " +
                std::to_string(first_pid_) +
                " so the card can cool. The next request reloads the same GGUF onto the GPU (CPU "
                "+ RAM is roughly ten times slower to prefill, so it is not used unless you "
                "enable it)."});
}

TEST_F(ThermalFailoverTest, ADenseModelCountsTheCoolSplitAsUsedAndDoesNotReloadAgain) {
  cpu_fallback(false);
  smi_->script("sensors", {.output = sensor_row(90, false)});
  int reloads = 0;
  for (int sample = 0; sample < 10; ++sample) {
    if (cycle().thermal_action == gpu::RuleOutcome::started && engine_pid()) {
      ++reloads;
    }
    clock_.advance(30s);
  }

  EXPECT_EQ(reloads, 1);
  const auto failover = messages("thermal_failover");
  ASSERT_EQ(failover.size(), 2u);
  EXPECT_TRUE(failover[1].starts_with("No cooler GPU split is available for this GGUF"))
      << failover[1];
  EXPECT_EQ(messages("thermal_vent").size(), 1u) << "the next critical sample vents";
  EXPECT_EQ(engine_pid(), std::nullopt);
}

}  // namespace
}  // namespace vellumo::engine

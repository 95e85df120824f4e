// The thermal failover against the test engine started as llama-server: the action the monitor
// chooses from the stand-in nvidia-smi's sensor rows, on an engine port of the fixed range.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "background_load_fixture.h"
#include "base/clock.h"
#include "fakes/fake_nvidia_smi.h"
#include "gpu/gpu_monitor.h"
#include "gpu/gpu_telemetry_query.h"
#include "support/eventually.h"
#include "support/process_exists.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

using namespace std::chrono_literals;
using vellumo::testing::process_exists;
using vellumo::testing::ScopedEnv;

constexpr const char* kUuid = "GPU-1a2b3c4d-0000-4f4f-abcd-0123456789ab";
// In milliseconds, like the state's `_ms` fields. The manual clock starts here, so a recorded time
// can be compared exactly.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// One sensor row of the pinned P100 at `temperature`, throttled or not.
std::string sensor_row(int temperature, bool throttled) {
  // Only the temperature and the first of the two throttle flags vary; the remaining fields are
  // the same in every test.
  return std::string(kUuid) + ", Tesla P100-PCIE-16GB, " + std::to_string(temperature) +
         ", 97, 15000, 16384, " + (throttled ? "Active" : "Not Active") +
         ", Not Active, 1328, 715, 125.00, 125.00, 250.00, 1384\n";
}

// Each test starts with an engine already running on the scripted GPU. It then replaces the
// "sensors" rows, sets the fallback switches it needs and calls cycle(), which returns only after
// the resulting reload or unload has ended.
class ThermalFailoverTest : public BackgroundLoadTest {
 protected:
  // A model loaded on the pinned P100 ("single", its cooling verified), with thermal
  // protection on.
  void SetUp() override {
    // The base must run first: it creates the model file and sets the mode to "cpu-ram", which the
    // write below replaces with "single".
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
    // Proves that the load took the GPU profile. Had it ended on CPU and RAM, the tests below
    // would start from the wrong state.
    ASSERT_EQ(state_->vgpu_active.get().value().value().profile, "single");
    // Kept so that a test can tell a relaunched engine (another PID) from one that was left
    // running.
    first_pid_ = engine_pid().value();
    // Puts the last request 3,600,000 ms, one hour, before the clock's start, so no request looks
    // recent to the monitor.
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

  // Sets the flag alone, without a reload, so that a test can begin at the point where the cooler
  // split has already been used.
  void cool_split(bool on) {
    ASSERT_TRUE(state_->thermal.write([on](gpu::ThermalState& t) { t.cool_split_active = on; }));
  }

  // One monitor cycle on the stand-in's current rows; waits for the action it started.
  gpu::MonitorCycleOutcome cycle() {
    // The telemetry is queried anew in each cycle, so a changed "sensors" script takes effect at
    // the next call.
    const auto outcome = gpu::run_monitor_cycle(*state_, gpu::query_gpu_telemetry(), clock_);
    // The action goes on after the monitor cycle returns. Without this wait the checks would race
    // with a load that is still in progress.
    EXPECT_TRUE(vellumo::testing::eventually([&] { return state_->load_busy.load() == 0; }));
    return outcome;
  }

  std::optional<vellumo::testing::FakeNvidiaSmi> smi_;
  ManualClock clock_{kNow};
  std::uint32_t first_pid_ = 0;
};

TEST_F(ThermalFailoverTest, AThrottledGpuReloadsWithTheCoolerSplit) {
  // 70 degrees with the throttle flag set: here the flag, not the critical tier, asks for the
  // reload. The critical tests use 90 degrees with the flag off.
  smi_->script("sensors", {.output = sensor_row(70, true)});

  EXPECT_EQ(cycle().thermal_action, gpu::RuleOutcome::started);

  const auto logged = messages("thermal_failover");
  // One entry announces the action and the second reports how it ended.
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
  // Set only after SetUp has launched its engine, so the record holds the failover's launch and
  // not the first one.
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
  // Must stop the test when the option is absent, because the next line reads the argument after
  // it.
  ASSERT_NE(layers, argv.end());
  EXPECT_EQ(*(layers + 1), "0");
  // CUDA shows no device for the value -1, so the engine cannot use the GPU even apart from its
  // layer count.
  EXPECT_EQ(last_launch().at("env").at("CUDA_VISIBLE_DEVICES"), "-1");
  EXPECT_EQ(state_->vgpu_active.get().value().value().profile, "cpu-ram");
  EXPECT_EQ(state_->load_fallback.load(), 0);
}

TEST_F(ThermalFailoverTest, ACriticalGpuWithoutCpuFallbackIsVented) {
  cpu_fallback(false);
  // With the cooler split used up and the CPU fallback off, unloading the engine is the action
  // left.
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

// The first sample at 90 degrees tries the cooler split, finds none for this GGUF and still leaves
// an engine running, which counts as one reload. A later sample then vents instead of trying
// again, because the split counts as used.
TEST_F(ThermalFailoverTest, ADenseModelCountsTheCoolSplitAsUsedAndDoesNotReloadAgain) {
  cpu_fallback(false);
  smi_->script("sensors", {.output = sensor_row(90, false)});
  int reloads = 0;
  for (int sample = 0; sample < 10; ++sample) {
    // A vent also answers `started` but leaves no engine, so the PID check keeps it out of the
    // count.
    if (cycle().thermal_action == gpu::RuleOutcome::started && engine_pid()) {
      ++reloads;
    }
    // Moves the monitor's time on without sleeping: ten samples at 30 s steps put the last one 270
    // s after the first.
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

TEST_F(ThermalFailoverTest, AFailedReloadEndsWithTheFailedLoadReport) {
  smi_->script("sensors", {.output = sensor_row(70, true)});
  // The engine is already running, so only the reload notices that the file is gone.
  std::filesystem::remove(model_);

  EXPECT_EQ(cycle().thermal_action, gpu::RuleOutcome::started);

  ASSERT_FALSE(progress().empty());
  EXPECT_EQ(progress().back(),
            (vellumo::testing::ProgressSeen{"Model load failed", 100,
                                            "Selected GGUF file does not exist."}));
  EXPECT_EQ(messages("model_load_failed"),
            std::vector<std::string>{"Model load failed: Selected GGUF file does not exist."});
  const auto logged = messages("thermal_failover");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1],
            "Thermal failover did not complete: Selected GGUF file does not exist.; retry after "
            "cooling or select CPU/RAM manually");
  // The same PID shows that the missing file was found before the old engine was stopped; a failed
  // failover does not cost the user the loaded model.
  EXPECT_EQ(engine_pid(), first_pid_) << "the running engine stays";
}

}  // namespace
}  // namespace vellumo::engine

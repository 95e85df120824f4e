// The virtual-GPU status: the auto choice, the pending reload and the copies it shows, with
// the stand-in nvidia-smi for mode "auto".
#include "gpu/vgpu_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gpu_placement/auto_gpu_mode.h"
#include "fakes/fake_nvidia_smi.h"
#include "support/test_state.h"

namespace vellumo::gpu {
namespace {

using vellumo::testing::FakeNvidiaSmi;

// Leaves out the first-token time and the timestamp, since the cases here depend only on the
// rates.
BenchmarkSample sample(std::string profile, double prompt, double generation) {
  return BenchmarkSample{.model = "m.gguf",
                         .context = 4096,
                         .profile = std::move(profile),
                         .prompt_tps = prompt,
                         .generation_tps = generation};
}

// Three samples each: hybrid generates 10 % faster at 90 % of the prompt rate.
std::vector<BenchmarkSample> hybrid_wins() {
  std::vector<BenchmarkSample> samples;
  for (int i = 0; i < 3; ++i) {
    samples.push_back(sample("single", 100.0, 20.0));
    samples.push_back(sample("hybrid", 90.0, 22.0));
  }
  return samples;
}

// One state of the program and the status it must give. `auto_choice` is reported in every mode,
// also when the user asked for a fixed one, so it can differ from `mode`.
struct StatusCase {
  const char* name;
  std::string mode;
  bool model_loaded;
  // No value leaves `vgpu_active` unset, which stands for an engine that is not running.
  std::optional<std::string> active_profile;
  std::string memory_output;   // nvidia-smi's memory list (mode "auto")
  std::string sensor_output;   // nvidia-smi's sensor rows (mode "auto")
  std::string auto_choice;
  bool pending_reload;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// Both listings give the same identifiers in the first column, so memory and sensor rows can be
// matched to each other.
constexpr const char* kTwoGpus =
    "GPU-big, NVIDIA RTX A4000, 16384, 12000\nGPU-small, NVIDIA GeForce GTX 1650, 4096, 3796\n";
constexpr const char* kTwoCoolGpus =
    "GPU-big, NVIDIA RTX A4000, 40, 3, 300, 16384, Not Active, Not Active\n"
    "GPU-small, NVIDIA GeForce GTX 1650, 45, 3, 300, 4096, Not Active, Not Active\n";

// A reload is pending only if a model is loaded, a profile is active and that profile differs from
// the wanted one. In a fixed mode the wanted profile is the mode itself: "single" asked with
// "hybrid" running is pending although the automatic choice is "hybrid". In mode "auto" it is the
// choice: "cpu-ram" against a running "hybrid" is pending, against "cpu-ram" it is not. With no
// model loaded no samples match, so the choice is "single".
const StatusCase kStatusCases[] = {
    {"NoModelNoReload", "hybrid", false, "single", "", "", "single", false},
    {"HybridAskedSingleRunning", "hybrid", true, "single", "", "", "hybrid", true},
    {"HybridAskedHybridRunning", "hybrid", true, "hybrid", "", "", "hybrid", false},
    {"SingleAskedWhileAutoWouldChooseHybrid", "single", true, "hybrid", "", "", "hybrid", true},
    {"EngineStopped", "single", true, std::nullopt, "", "", "hybrid", false},
    {"AutoConfirmedByCoolGpus", "auto", true, "hybrid", kTwoGpus, kTwoCoolGpus, "hybrid",
     false},
    {"AutoWithAnUnverifiedP100IsCpu", "auto", true, "hybrid",
     "GPU-p100, Tesla P100-PCIE-16GB, 16384, 15000\n", kTwoCoolGpus, "cpu-ram", true},
    {"AutoWithFailedQueriesIsCpu", "auto", true, "cpu-ram", "", "", "cpu-ram", false},
};

class VgpuStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(VgpuStatusTest, ShowsTheChoiceAndWhetherTheEngineDiffers) {
  const auto& c = GetParam();
  FakeNvidiaSmi smi;
  // An empty memory listing stands for a failed query, hence exit code 1. The script must be set
  // before vgpu_status runs.
  smi.script("memory", {.output = c.memory_output, .exit_code = c.memory_output.empty() ? 1 : 0});
  smi.script("sensors", {.output = c.sensor_output});
  core::RuntimeStateInit init;
  init.vgpu_config.mode = c.mode;
  init.benchmarks = hybrid_wins();
  core::RuntimeState state{vellumo::testing::with_request_queue(std::move(init))};
  if (c.model_loaded) {
    // Model and context must equal those in sample(), or the samples would not count for the
    // loaded model.
    ASSERT_TRUE(state.loaded_model.set(
        engine::LoadedModelRequest{.model_path = "m.gguf", .context = 4096}));
  }
  if (c.active_profile) {
    ASSERT_TRUE(state.vgpu_active.set(GpuProfile{.profile = *c.active_profile}));
  }
  state.active_requests.store(3);

  const auto status = vgpu_status(state);

  EXPECT_EQ(status.auto_choice, c.auto_choice);
  EXPECT_EQ(status.pending_reload, c.pending_reload);
  EXPECT_EQ(status.active_requests, 3u);
  EXPECT_EQ(status.config.mode, c.mode);
  // The status carries summaries, not raw samples: six samples in two profiles become two entries.
  // Without a loaded model there is nothing to match them to.
  EXPECT_EQ(status.benchmarks.size(), c.model_loaded ? 2u : 0u);
  const bool queried = !smi.runs().empty();
  // Fixed modes must get by without starting nvidia-smi at all; only "auto" needs its readings.
  EXPECT_EQ(queried, c.mode == "auto");
}

INSTANTIATE_TEST_SUITE_P(Status, VgpuStatusTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// A poisoned lock must not make the status fail; each part falls back by itself. With no readable
// samples the choice is "single", and with no active profile no reload can be pending.
TEST(VgpuStatusLocks, PoisonedLocksGiveTheDefaults) {
  core::RuntimeStateInit init;
  init.vgpu_config.mode = "hybrid";
  init.benchmarks = hybrid_wins();
  core::RuntimeState state{vellumo::testing::with_request_queue(std::move(init))};
  ASSERT_TRUE(state.loaded_model.set(engine::LoadedModelRequest{.model_path = "m.gguf"}));
  state.vgpu_config.poison_for_testing();
  state.vgpu_active.poison_for_testing();
  state.thermal.poison_for_testing();
  state.benchmarks.poison_for_testing();

  const auto status = vgpu_status(state);

  EXPECT_EQ(status.config, VgpuConfig{});
  EXPECT_EQ(status.active, std::nullopt);
  EXPECT_EQ(status.thermal, ThermalState{});
  EXPECT_TRUE(status.benchmarks.empty());
  EXPECT_EQ(status.auto_choice, "single");
  EXPECT_FALSE(status.pending_reload);
}

// `gpu_choice` is the profile to confirm against the readings, `cpu_choice` the one to consider
// when the primary GPU is not cool enough.
struct ConfirmCase {
  const char* name;
  std::string gpu_choice;
  std::vector<GpuMemoryRow> memory;
  std::vector<engine::GpuThermalRow> thermal;
  std::string cpu_choice;
  std::string expected;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

const GpuMemoryRow kBig{"GPU-big", "NVIDIA RTX A4000", 16384, 12000};
const GpuMemoryRow kGtx{"GPU-gtx", "NVIDIA GeForce GTX 1650", 4096, 3796};

// The limit passed in is 75, and a reading of exactly 75 already counts as hot. So does 60 with
// the flag set, and a missing reading is not taken as cool. "hybrid" needs a cool reading for the
// second GPU too, otherwise it drops to "single". A `cpu_choice` of "gtx-ram" is honoured only
// when the GTX has a cool reading of its own; without one the result is "cpu-ram". A `gpu_choice`
// of "gtx-ram" is returned unchanged, even with no rows.
const ConfirmCase kConfirmCases[] = {
    {"CoolPrimaryKeepsSingle", "single", {kBig, kGtx}, {{"GPU-big", 60, false}}, "cpu-ram",
     "single"},
    {"HybridNeedsACoolSecondGpu", "hybrid", {kBig, kGtx}, {{"GPU-big", 60, false}}, "cpu-ram",
     "single"},
    {"HybridWithACoolSecondGpu", "hybrid", {kBig, kGtx},
     {{"GPU-big", 60, false}, {"GPU-gtx", 50, false}}, "cpu-ram", "hybrid"},
    {"HotPrimaryFallsBackToCpu", "single", {kBig, kGtx}, {{"GPU-big", 75, false}}, "gtx-ram",
     "cpu-ram"},
    {"HotPrimaryWithACoolGtx", "single", {kBig, kGtx},
     {{"GPU-big", 60, true}, {"GPU-gtx", 50, false}}, "gtx-ram", "gtx-ram"},
    {"PrimaryWithoutReading", "single", {kBig}, {{"GPU-big", std::nullopt, false}}, "cpu-ram",
     "cpu-ram"},
    {"NoGpus", "single", {}, {}, "gtx-ram", "cpu-ram"},
    {"OtherChoicesPassThrough", "gtx-ram", {}, {}, "cpu-ram", "gtx-ram"},
};

class ConfirmAutoTest : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(ConfirmAutoTest, KeepsTheGpuChoiceOnlyOnACoolPrimary) {
  const auto& c = GetParam();
  EXPECT_EQ(engine::confirm_auto_gpu_mode(c.gpu_choice, c.memory, c.thermal, 75, c.cpu_choice),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Confirm, ConfirmAutoTest, ::testing::ValuesIn(kConfirmCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

}  // namespace
}  // namespace vellumo::gpu

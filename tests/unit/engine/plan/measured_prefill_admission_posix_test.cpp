// The measured adaptive-prefill admission on a plan of the measured launch: the GPU row from the
// stand-in nvidia-smi, a Talvo-v2 file and an engine folder pinned by measured-checkpoint.json.
#include "engine/plan/measured_prefill_admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/hashing.h"
#include "core/settings/app_paths.h"
#include "engine/plan/measured_checkpoint_settings.h"
#include "engine/process/available_physical_ram.h"
#include "fakes/fake_nvidia_smi.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "unit/engine/engine_host_fixture.h"
#include "unit/engine/plan/plan_machines.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::ScopedEnv;

// Runs admit_measured_prefill_profile on a fake machine that matches the measured launch, varies
// at most one fact per case, and checks the returned code, the log entry and the batch sizes.
// SetUp writes the engine files, the settings file with their digests, the model file and the
// cooling flag; the test body then scripts the sensor row and applies the change of the case. The
// plan goes in by reference, so a refusal shows as batch sizes still at 1024/256. Two smaller
// suites check the profile check alone and the settings loader on a damaged file.
constexpr std::uint64_t kCheckpointBytes = 8192;
// The PowerLimit150 case differs from this row only in the first 125.00, so that column is the one
// the 125 W check reads. The last column, 15884, is the free memory in MiB that measured_inputs
// repeats in bytes.
constexpr const char* kMeasuredGpu =
    "GPU-p100, Tesla P100-PCIE-16GB, 40, 0, 500, 16384, Not Active, Not Active, 1328, 715, "
    "125.00, 125.00, 250.00, 15884\n";
constexpr const char* kAdmitted4096 =
    "Adaptive prefill: measured Talvo/P100 4096/1024 profile selected; original cache budget, "
    "context, placement and 125W retained.";

std::string refusal(const std::string& reason) {
  return "Measured prefill profile not admitted (" + reason + "); original batch profile retained.";
}

// The defaults describe a run that leaves the plan alone and logs nothing, so a case names only
// what differs from that.
struct AdmissionCase {
  const char* name;
  std::uint8_t requested = 0;
  const char* gpu_line = kMeasuredGpu;
  bool engine_file_changed = false;
  bool epoch_advanced = false;
  bool disabled = false;
  std::uint64_t threads_batch = 8;
  // The code admit returns: 0 goes with 4096/1024, 1 with 2048/512, and 2 means that no profile
  // was admitted.
  std::uint8_t admitted = 2;
  std::optional<std::string> logged;  // the one "adaptive_prefill" entry, none for a silent skip
  std::uint32_t batch = 1024;
  std::uint32_t ubatch = 256;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const AdmissionCase& c, std::ostream* out) { *out << c.name; }

class MeasuredPrefillAdmissionTest : public testing::EngineHostFixture,
                                     public ::testing::WithParamInterface<AdmissionCase> {
 protected:
  void SetUp() override {
    EngineHostFixture::SetUp();
    fs::create_directories(root() / "engine");
    nlohmann::json digests = nlohmann::json::array();
    // Each digest is taken from the same text that is written to the file, and the digests keep
    // the order of kPrefillEngineFiles.
    for (const auto name : kPrefillEngineFiles) {
      vellumo::testing::write_text(root() / "engine" / name,
                                   std::string(name) + " of the measured build");
      digests.push_back(sha256_hex(std::string(name) + " of the measured build"));
    }
    vellumo::testing::write_text(
        core::app_data_file("measured-checkpoint.json").value(),
        nlohmann::json{{"checkpointBytes", kCheckpointBytes}, {"engineDigests", digests}}.dump());
    model_ = root() / "Talvo-v2-Q4_K_M.gguf";
    // The 4 magic bytes plus 8188 zero bytes make exactly the 8192 bytes that the settings file
    // and measured_inputs state.
    vellumo::testing::write_text(model_, "GGUF" + std::string(kCheckpointBytes - 4, '\0'));
    // Set after the write, which would otherwise leave the current time. It is the same instant as
    // in model_presets_test.cpp, where a copy dated one second later is not recognised.
    fs::last_write_time(model_, std::chrono::file_clock::from_sys(
                                    std::chrono::sys_seconds{std::chrono::seconds{1767225600}}));
    // A fatal failure in SetUp keeps the test body from running, so no case is judged on a state
    // without this flag.
    ASSERT_TRUE(state_->vgpu_config.write(
        [](gpu::VgpuConfig& config) { config.p100_cooling_verified = true; }));
  }

  // The free memory must agree with the sensor row and the launch profile: 15884 MiB shifted left
  // by 20 is 16,655,581,184 bytes.
  PlanAssemblyInputs measured_inputs() const {
    return {.model_path = model_,
            .model_bytes = kCheckpointBytes,
            .context = 65536,
            .parallel_slots = 1,
            .flash_attention = true,
            .performance_mode = "auto",
            .gpu_profile = "single",
            .launch_profile = p100_single_profile(),
            .hardware = p100_workstation(),
            .ram_available = 48 * kGiB,
            .free_vram = 15884ULL << 20,
            .request_id = "req-9"};
  }

  // The plan before admission. Its rationale stays empty, which lets the test compare the whole
  // text that an admission appends.
  static AssembledPlan measured_plan() {
    AssembledPlan out;
    out.plan.kv_cache = "q4_0";
    out.plan.kv_offload = true;
    out.plan.threads = 8;
    out.plan.threads_batch = 8;
    out.plan.batch_size = 1024;
    out.plan.ubatch_size = 256;
    out.plan.parallel_slots = 1;
    out.plan.speculative_mode = "none";
    out.vram_reserve_mib = 768;
    return out;
  }

  std::uint8_t admit(const PlanAssemblyInputs& in, AssembledPlan& out, std::uint8_t requested,
                     std::uint64_t epoch) {
    // Named first: GCC 12 frees a braced temporary argument of a coroutine twice.
    PrefillAdmissionRequest request{.requested = requested,
                                    .engine = root() / "engine" / "llama-server.exe",
                                    .load_epoch = epoch};
    return run(admit_measured_prefill_profile(state_, in, out, std::move(request)));
  }

  fs::path model_;
  vellumo::testing::FakeNvidiaSmi smi_;
};

TEST_P(MeasuredPrefillAdmissionTest, AdmitsOnlyTheMeasuredMachineAndBuild) {
  const auto& c = GetParam();
  // This reads the real memory of the host, so a small host skips the cases that expect a log
  // entry with the measured GPU row. The gpu_line comparison is between pointers, which works
  // because the default member value is kMeasuredGpu itself.
  if (available_physical_ram().bytes < 12 * kGiB && c.logged && c.gpu_line == kMeasuredGpu) {
    GTEST_SKIP() << "the admission needs 12 GiB of available host RAM";
  }
  smi_.script("sensors", {.output = c.gpu_line});
  // Overwriting the file after SetUp leaves its recorded digest stale, which is what produces the
  // identity mismatch.
  if (c.engine_file_changed) {
    vellumo::testing::write_text(root() / "engine" / "ggml-cuda.dll", "another build");
  }
  const ScopedEnv disabled("VELLUMO_DISABLE_ADAPTIVE_PREFILL", c.disabled ? "1" : nullptr);
  auto out = measured_plan();
  out.plan.threads_batch = c.threads_batch;
  // One above the current epoch stands for a model load that began in between.
  const auto epoch = state_->load_epoch.load() + (c.epoch_advanced ? 1 : 0);

  EXPECT_EQ(admit(measured_inputs(), out, c.requested, epoch), c.admitted);

  const auto logged = testing::stage_messages(*state_, "adaptive_prefill");
  // Comparing the whole list also catches a second entry, and an empty list proves that a skip was
  // silent.
  EXPECT_EQ(logged, c.logged ? std::vector{*c.logged} : std::vector<std::string>{});
  EXPECT_EQ(out.plan.batch_size, c.batch);
  EXPECT_EQ(out.plan.ubatch_size, c.ubatch);
  // A case that expects 0 or 1 must set logged, since the optional is dereferenced here without a
  // test.
  if (c.admitted != 2) {
    EXPECT_EQ(out.plan.rationale, " " + *c.logged);
  }
}

const AdmissionCase kAdmissionCases[] = {
    {.name = "MeasuredLaunch4096",
     .admitted = 0,
     .logged = kAdmitted4096,
     .batch = 4096,
     .ubatch = 1024},
    {.name = "MeasuredLaunch2048",
     .requested = 1,
     .admitted = 1,
     .logged = "Adaptive prefill: measured Talvo/P100 2048/512 profile selected; original cache "
               "budget, context, placement and 125W retained.",
     .batch = 2048,
     .ubatch = 512},
    {.name = "AnotherEngineBuild",
     .engine_file_changed = true,
     .logged = refusal("runtime component identity mismatch")},
    {.name = "EpochAdvanced",
     .epoch_advanced = true,
     .logged = refusal("model load epoch changed during admission")},
    {.name = "PowerLimit150",
     .gpu_line = "GPU-p100, Tesla P100-PCIE-16GB, 40, 0, 500, 16384, Not Active, Not Active, "
                 "1328, 715, 150.00, 125.00, 250.00, 15884\n",
     .logged = refusal("GPU power limit is not the measured 125 W")},
    {.name = "NoSensorRow",
     .gpu_line = "",
     .logged = refusal("selected single-GPU thermal reading unavailable")},
    {.name = "DisabledByEnvironment", .disabled = true},
    {.name = "OriginalPlanRequested", .requested = 2},
    {.name = "OtherBatchThreads", .threads_batch = 16},
};

// The case name becomes part of the test name, so it must be unique and may not contain spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, MeasuredPrefillAdmissionTest, ::testing::ValuesIn(kAdmissionCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// The first call has both a different card and a wrong size, and the size is named. The second has
// the same wrong size but no reading, and the missing reading is named, so the reading is checked
// before the size.
TEST(CheckMeasuredCheckpointProfileTest, AnswersOnlyTheFirstFailingReason) {
  const gpu::GpuTelemetry other_gpu{.uuid = "GPU-x", .name = "NVIDIA GeForce GTX 1650"};
  const MeasuredCheckpointInputs inputs{.model_bytes = 4096, .checkpoint_bytes = 8192};

  EXPECT_EQ(check_measured_checkpoint_profile(other_gpu, inputs),
            "model byte length differs from measured checkpoint");
  EXPECT_EQ(check_measured_checkpoint_profile(std::nullopt, inputs),
            "selected single-GPU thermal reading unavailable");
}

class MeasuredCheckpointSettingsTest : public vellumo::testing::TempAppDataTest {};

TEST_F(MeasuredCheckpointSettingsTest, ADamagedFileLeavesTheBuiltInValues) {
  // The text is valid JSON with unusable values: a negative byte count and one digest where eight
  // are expected. Neither is taken over, not even the lone digest.
  vellumo::testing::write_text(core::app_data_file("measured-checkpoint.json").value(),
                               R"({"checkpointBytes": -1, "engineDigests": ["a"]})");

  const auto settings = load_measured_checkpoint_settings();

  EXPECT_EQ(settings.checkpoint_bytes, 21'163'544'736u);
  EXPECT_EQ(settings.engine_digests, (std::array<std::string, 8>{}));
}

}  // namespace
}  // namespace vellumo::engine

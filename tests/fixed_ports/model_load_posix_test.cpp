// The model load against the test engine where a stand-in needs POSIX: a llama-server build
// that is a shell script, the processors of a narrowed affinity, and the adaptive-prefill
// ladder's retries on the GPU the stand-in nvidia-smi reports.
#include <sched.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/hashing.h"
#include "core/runtime_state.h"
#include "core/settings/app_paths.h"
#include "engine/load/model_load.h"
#include "engine/load/model_load_driver.h"
#include "engine/plan/measured_checkpoint_settings.h"
#include "engine/plan/plan_units.h"
#include "engine/process/available_physical_ram.h"
#include "fakes/fake_nvidia_smi.h"
#include "platform/machine.h"
#include "model_load_fixture.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/process_exists.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using vellumo::testing::FakeNvidiaSmi;
using vellumo::testing::GgufBuilder;
using vellumo::testing::process_exists;
using vellumo::testing::ProgressSeen;
using vellumo::testing::read_text;
using vellumo::testing::ScopedEnv;
using vellumo::testing::tokenized_model_entries;
using vellumo::testing::write_text;

// A small GGUF with a complete tokenizer, so a draft beside it passes the pairing checks.
void write_tokenized_gguf(const fs::path& path) {
  GgufBuilder file;
  file.entries = tokenized_model_entries();
  write_text(path, file.bytes());
}

// Narrows the affinity of the thread that builds the fixture, and so of the io and blocking-pool
// threads it starts, to the first two processors it may run on; restores it at the end.
class TwoProcessorAffinity {
 public:
  // pinned_ becomes true only after the narrower mask is in force. If the current mask cannot be
  // read, or fewer than two processors are allowed, the thread keeps its affinity and the test
  // skips itself.
  TwoProcessorAffinity() {
    CPU_ZERO(&saved_);
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) {
      return;
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    // Picks from the saved mask, not simply processors 0 and 1, since a container or an outer
    // affinity may exclude those. With {3, 5, 7} allowed, the loop sets 3 and 5 and stops.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    // With one allowed processor taken ends at 1, and the && skips the system call.
    pinned_ = taken == 2 && ::sched_setaffinity(0, sizeof two, &two) == 0;
  }
  // Bases are destroyed in reverse order, so the fixture is gone before the mask is widened again.
  // Without this, later tests on the same thread would stay on two processors.
  ~TwoProcessorAffinity() {
    if (pinned_) {
      (void)::sched_setaffinity(0, sizeof saved_, &saved_);
    }
  }
  // A copy would restore the mask a second time from its own destructor.
  TwoProcessorAffinity(const TwoProcessorAffinity&) = delete;
  TwoProcessorAffinity& operator=(const TwoProcessorAffinity&) = delete;

 protected:
  // Protected, so that the test body can tell a narrowed run from one it has to skip.
  bool pinned_ = false;

 private:
  // Serves both as the set to choose from and as the mask to put back.
  cpu_set_t saved_;
};

// The base comes first, so the fixture's threads start with the narrowed affinity.
class PinnedModelLoadTest : public TwoProcessorAffinity, public ModelLoadTest {};

TEST_F(PinnedModelLoadTest, TheLoadPlansWithTheProcessorsThisProcessMayRunOn) {
  if (!pinned_) {
    GTEST_SKIP() << "needs two processors";
  }
  // The test body runs on the thread that built the fixture, so this reading is taken under the
  // narrowed mask too.
  const auto processors = platform::processor_counts();
  ASSERT_EQ(processors.logical, 2u);

  const auto loaded = load(request());

  ASSERT_TRUE(loaded) << loaded.error();
  const auto plan = state_->runtime_plan.get().value().value();
  // The smaller count wins: 2 logical with 1 physical expects 1 thread, 2 logical with 8 physical
  // expects 2.
  EXPECT_EQ(plan.threads, std::min(processors.logical, processors.physical));
  EXPECT_EQ(plan.threads_batch, plan.threads);
}

TEST_F(ModelLoadTest, AnMtpSidecarOnABuildThatDoesNotAdvertiseItLeavesTheRunningModel) {
  // This first load uses the test engine from SetUp, which gives the refused load below a running
  // model to leave alone.
  ASSERT_TRUE(load(request()));
  const auto running = engine_pid();
  const auto folder = root() / "qwen4";
  const auto main_model = folder / "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
  const auto sidecar = folder / "mtp-Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
  write_tokenized_gguf(main_model);
  write_tokenized_gguf(sidecar);
  const auto old_build = root() / "old-build" / "llama-server";
  // The script prints this one usage line whatever its arguments are, and exits. It names a
  // draft-model option but nothing about MTP, which is what the refusal rests on.
  write_text(old_build, "#!/bin/sh\necho 'usage: llama-server --spec-draft-model FNAME'\n");
  // write_text gives plain file content; the script needs the execute bit to be run as a program.
  fs::permissions(old_build, fs::perms::owner_all);
  ASSERT_TRUE(state_->backend_config.write(
      [&](core::BackendConfig& config) { config.llama_server_path = old_build.string(); }));
  // Built anew, because request() copies the load_epoch current at the time of the call.
  auto mtp = request();
  mtp.launch.model_path = main_model.string();
  mtp.launch.speculative_decoding = true;
  mtp.launch.speculative_mode = "mtp";
  mtp.launch.draft_model_path = sidecar.string();
  mtp.launch.draft_tokens = 3;

  const auto loaded = load(mtp);

  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "Installed llama-server does not advertise MTP sidecar support; current model left "
            "unchanged.");
  // An unchanged pid shows that the engine was neither stopped nor restarted on the way to the
  // refusal.
  EXPECT_EQ(engine_pid(), running);
  EXPECT_EQ(state_->model_loaded.load(), 1);
}

// The measured adaptive-prefill launch: the Talvo-v2 file on the pinned P100 at 125 W (its
// cooling verified, "single"), 65536 tokens with flash attention, an engine folder whose eight
// files are pinned by measured-checkpoint.json, planned for an 8-core, 16-thread processor.
struct LadderCase {
  // Also becomes the suffix of the generated test name, so GoogleTest accepts only letters, digits
  // and underscores, without duplicates.
  const char* name;
  const char* engine_exit_line;
  std::vector<std::string> prefill_entries;  // the "adaptive_prefill" messages, in order
  std::vector<std::string> batches;          // each attempt's "Turbo Fit plan" batch sizes
};

// GoogleTest finds this by argument lookup and prints the case name instead of the struct's raw
// bytes.
void PrintTo(const LadderCase& c, std::ostream* out) { *out << c.name; }

class MeasuredPrefillLadderTest : public ModelLoadTest,
                                  public ::testing::WithParamInterface<LadderCase> {
 protected:
  void SetUp() override {
    // Must come first: it prepares state_ and writes the CPU-only mode and engine path that the
    // steps below replace.
    ModelLoadTest::SetUp();
    smi_.script("inventory", {.output = "GPU-p100, Tesla P100-PCIE-16GB, 16384, 500, 15884\n"});
    smi_.script("memory", {.output = "GPU-p100, Tesla P100-PCIE-16GB, 16384, 15884\n"});
    smi_.script("sensors", {.output = "GPU-p100, Tesla P100-PCIE-16GB, 40, 0, 500, 16384, Not "
                                      "Active, Not Active, 1328, 715, 125.00, 125.00, 250.00, "
                                      "15884\n"});
    ASSERT_TRUE(state_->vgpu_config.write([](gpu::VgpuConfig& config) {
      config.mode = "single";
      config.p100_cooling_verified = true;
    }));
    // The file name has to equal the first entry of kPrefillEngineFiles, since the loop below
    // reads that entry from disk without writing it.
    const auto engine = root() / "measured build" / "llama-server.exe";
    fs::create_directories(engine.parent_path());
    fs::copy_file(VELLUMO_FAKE_ENGINE, engine);
    nlohmann::json digests = nlohmann::json::array();
    for (const auto name : kPrefillEngineFiles) {
      const auto file = engine.parent_path() / name;
      // The first entry is the copied engine, which must stay runnable; the others only need
      // stable content to hash.
      if (name != kPrefillEngineFiles.front()) {
        write_text(file, std::string(name) + " of the measured build");
      }
      digests.push_back(sha256_hex(read_text(file).value()));
    }
    ASSERT_TRUE(state_->backend_config.write(
        [&](core::BackendConfig& config) { config.llama_server_path = engine.string(); }));
    talvo_ = root() / "talvo" / "Talvo-v2-Q4_K_M.gguf";
    // 4 bytes of magic plus 8188 zeros make 8192, the checkpointBytes written below; change both
    // together.
    write_text(talvo_, "GGUF" + std::string(8188, '\0'));
    fs::last_write_time(talvo_, std::chrono::file_clock::from_sys(
                                    std::chrono::sys_seconds{std::chrono::seconds{1767225600}}));
    write_text(core::app_data_file("measured-checkpoint.json").value(),
               nlohmann::json{{"checkpointBytes", 8192}, {"engineDigests", digests}}.dump());
  }

  ModelLoadRequest measured_request() const {
    auto load = request();
    load.launch.model_path = talvo_.string();
    load.launch.context = 65536;
    load.launch.flash_attention = true;
    // Given explicitly, so the plan does not vary with the processors of the host running the
    // test.
    load.processors = ProcessorCounts{.logical_cpus = 16, .physical_cpus = 8};
    return load;
  }

  // The batch sizes of each "Turbo Fit plan" stage reported, as "<batch>/<micro-batch>".
  std::vector<std::string> planned_batches() const {
    std::vector<std::string> batches;
    for (const auto& seen : progress()) {
      const auto at = seen.detail.find(" · batch ");
      if (seen.stage == "Turbo Fit plan" && at != std::string::npos) {
        const auto from = at + std::string_view(" · batch ").size();
        // From "... · batch 4096/1024 ..." this takes "4096/1024". If no blank follows, the length
        // is huge and substr stops at the end of the text.
        batches.push_back(seen.detail.substr(from, seen.detail.find(' ', from) - from));
      }
    }
    return batches;
  }

  FakeNvidiaSmi smi_;
  fs::path talvo_;
};

TEST_P(MeasuredPrefillLadderTest, AnEngineExitStepsDownOnlyWhenTheProfileCausedIt) {
  if (available_physical_ram().bytes < 12 * kGiB) {
    GTEST_SKIP() << "the admission needs 12 GiB of available host RAM";
  }
  const auto& c = GetParam();
  // Stays in scope for the whole load, so every engine the ladder starts meets the same exit line.
  const ScopedEnv failing("FAKE_LLAMA_SERVER_FAIL_WITH", c.engine_exit_line);

  // Runs drive_model_load, unlike the fixture's load(), which calls load_llama_server_model
  // directly.
  const auto loaded =
      asio::co_spawn(io_, drive_model_load(state_, measured_request()), asio::use_future).get();

  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("llama-server exited with exit code: 1. Cause: "))
      << loaded.error();
  EXPECT_EQ(logged("adaptive_prefill"), c.prefill_entries);
  EXPECT_EQ(planned_batches(), c.batches);
  // One engine start per planned attempt: three for the memory case, one for the damaged file.
  EXPECT_EQ(logged("engine_start").size(), c.batches.size());
  if (const auto pid = engine_pid()) {
    EXPECT_FALSE(process_exists(*pid)) << "the last engine exited and was reaped";
  }
  EXPECT_EQ(state_->model_loaded.load(), 0);
}

const std::string kAdmitted4096 =
    "Adaptive prefill: measured Talvo/P100 4096/1024 profile selected; original cache budget, "
    "context, placement and 125W retained.";

// Running out of memory can be eased by smaller batches, so that case walks down all three sizes,
// logging a selection or a retry at each step. A damaged model file would fail at any batch size,
// so it ends after the first attempt.
INSTANTIATE_TEST_SUITE_P(
    Exits, MeasuredPrefillLadderTest,
    ::testing::Values(
        LadderCase{"OutOfMemory",
                   "CUDA error: out of memory",
                   {kAdmitted4096,
                    "Measured 4096/1024 prefill profile could not start safely; retrying "
                    "2048/512 profile.",
                    "Adaptive prefill: measured Talvo/P100 2048/512 profile selected; original "
                    "cache budget, context, placement and 125W retained.",
                    "Measured 2048/512 prefill profile could not start safely; retrying the "
                    "original 1024/256 runtime plan."},
                   {"4096/1024", "2048/512", "1024/256"}},
        LadderCase{"ModelFileDamaged",
                   "llama_model_load: error loading model: tensor data is not within the file "
                   "bounds",
                   {kAdmitted4096},
                   {"4096/1024"}}),
    [](const auto& test_param) { return std::string(test_param.param.name); });


}  // namespace
}  // namespace vellumo::engine

// Model presets on sparse files at the edges of their size windows, and their plan changes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/plan/memory_fit_plan.h"
#include "engine/plan/model_presets.h"
#include "engine/plan/plan_units.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

// Checks when each model preset applies and what it writes into the plan. Most plan tests build a
// plan with plan_memory_fit, pass it to a preset with the file name, size, context and hardware,
// and compare the returned flag and the changed fields. Where a real file is needed, sparse files
// give it a size of many gigabytes without writing that much data. This builder keeps memory and
// card fixed and takes only the processor counts, so a table row can vary the threads alone.
core::HardwareInfo nemotron_machine(std::uint64_t logical, std::uint64_t physical) {
  return {.ram_total_bytes = 64 * kGiB,
          .ram_available_bytes = 40 * kGiB,
          .gpu_name = "Tesla P100-PCIE-16GB",
          .vram_total_bytes = 16 * kGiB,
          .vram_free_bytes = 15 * kGiB,
          .logical_cpus = logical,
          .physical_cpus = physical,
          .backend = "CUDA 12.4"};
}

class ModelPresetTest : public testing::TempAppDataTest {
 protected:
  // A GGUF file of `size` bytes that holds only its magic; the rest is a hole.
  std::filesystem::path sparse(const std::string& name, std::uint64_t size) {
    const auto path = root() / name;
    testing::write_text(path, "GGUF");  // creates the folders too
    // resize_file needs an existing file, so the write comes first; the added range reads back as
    // zeros.
    std::filesystem::resize_file(path, size);
    return path;
  }
};

TEST(ModelPresets, NemotronThreadsAndModes) {
  struct Case {
    const char* name;
    std::uint64_t logical, physical;
    const char* mode;
    bool applied;
    // Compared only when the preset applies, so the 0 in refused rows is a filler. For 16 logical
    // processors 12 is three quarters; for 8 that share would be 6, below the 8 decode threads,
    // and 8 is expected.
    std::uint64_t threads_batch;
  };
  const Case cases[] = {{"8 cores, 16 threads", 16, 8, "auto", true, 12},
                        {"8 cores, 8 threads", 8, 8, "speed", true, 8},
                        {"mode size", 16, 8, "size", false, 0},
                        {"7 cores", 14, 7, "speed", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hw = nemotron_machine(c.logical, c.physical);
    auto plan = plan_memory_fit(20 * kGiB, 65536, false, c.mode, hw);
    // No file is created at this path: the name and the size argument are all the test supplies
    // about the model.
    const bool applied = apply_nemotron74b_cpu_preset(
        plan, "M:/NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf", 20 * kGiB, 65536, hw, c.mode);
    EXPECT_EQ(applied, c.applied);
    if (applied) {
      EXPECT_EQ(plan.threads, 8u);
      EXPECT_EQ(plan.threads_batch, c.threads_batch);
      EXPECT_EQ(plan.batch_size, 512u);
      EXPECT_EQ(plan.prompt_cache_ram_mib, 1024u);
    }
  }
}

TEST_F(ModelPresetTest, Qwen36P100PresetAtItsSizeWindow) {
  struct Case {
    std::uint64_t size;
    bool applied;
  };
  // Both ends of the window belong to it: 16 GiB and 18 GiB apply, one byte below or above does
  // not.
  const Case cases[] = {
      {16 * kGiB - 1, false}, {16 * kGiB, true}, {18 * kGiB, true}, {18 * kGiB + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Every row reuses the same path, and resize_file sets the exact size whatever the row before
    // left there.
    const auto path = sparse("Qwen3.6-35B-A3B-UD-IQ4_XS.gguf", c.size);
    const auto size = std::filesystem::file_size(path);
    const auto hw = nemotron_machine(16, 8);
    auto plan = plan_memory_fit(size, 65536, false, "auto", hw);
    EXPECT_EQ(apply_qwen36_p100_preset(plan, path, size, 65536, "single", hw), c.applied);
    if (c.applied) {
      EXPECT_EQ(plan.batch_size, 64u);
      EXPECT_EQ(plan.threads, 6u);
      EXPECT_EQ(plan.prompt_cache_ram_mib, 0u);
      EXPECT_EQ(plan.ram_strategy,
                "Eager GGUF loading + guarded copied prompt cache with 256-token reuse");
    }
  }
  // 17 GiB lies inside the window, so this refusal comes from "hybrid" and not from the size.
  const auto hw = nemotron_machine(16, 8);
  auto hybrid = plan_memory_fit(17 * kGiB, 65536, false, "auto", hw);
  EXPECT_FALSE(apply_qwen36_p100_preset(hybrid, "Qwen3.6-35B-A3B-UD-IQ4_XS.gguf", 17 * kGiB, 65536,
                                        "hybrid", hw));
  // The launch mode is "single" again; what differs from the accepted rows is the plan, fitted
  // with true as the third argument.
  auto quantized = plan_memory_fit(17 * kGiB, 65536, true, "auto", hw);
  EXPECT_FALSE(apply_qwen36_p100_preset(quantized, "Qwen3.6-35B-A3B-UD-IQ4_XS.gguf", 17 * kGiB,
                                        65536, "single", hw));
}

TEST(ModelPresets, Qwen36CacheTrial) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t available;
    bool applied;
    const char* label;
  };
  // The requested cache plus 24 GiB must be available: 1024 MiB + 24 GiB = 25 GiB, and one byte
  // less is refused. The 4096 row would need only 28 GiB by that sum and has 64, so its refusal
  // comes from the value itself.
  const std::uint64_t needed = 1024 * kMiB + 24 * kGiB;
  const Case cases[] = {
      {"1024", needed - 1, false, "cache A/B request rejected; verified fallback retained"},
      {"1024", needed, true, "guarded cache A/B trial"},
      {"+512", 30 * kGiB, true, "guarded cache A/B trial"},
      {"4096", 64 * kGiB, false, "cache A/B request rejected; verified fallback retained"},
      {"+", 64 * kGiB, false, "cache A/B request rejected; verified fallback retained"},
      {std::nullopt, 64 * kGiB, false, "verified low-RAM fallback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    RuntimePlan plan{.ram_strategy = "Eager", .prompt_cache_ram_mib = 0};
    EXPECT_EQ(apply_qwen36_cache_trial(plan, c.value, c.available), c.applied);
    // The two flags separate three outcomes: nothing requested, requested but refused, and
    // applied.
    const auto log = qwen36_memory_profile_log(plan, c.value.has_value(), c.applied);
    // The label is searched together with the text on both sides of it, so a longer or different
    // label cannot match by accident.
    EXPECT_NE(log.find(std::string("eager/no-warmup, ") + c.label + "; copied cache"),
              std::string::npos)
        << log;
    EXPECT_EQ(plan.ram_strategy, c.applied ? "Eager + guarded copied prompt cache" : "Eager");
  }
}

TEST_F(ModelPresetTest, TalvoV2IsTheMeasuredFileOnly) {
  const auto path = sparse("Talvo-v2-Q4_K_M.gguf", 21'163'544'736);
  const auto measured =
      std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
          std::chrono::nanoseconds(1'767'225'600'000'000'000)));
  // Writing and resizing both update the modification time, so it must be set last.
  std::filesystem::last_write_time(path, measured);
  EXPECT_TRUE(is_talvo_v2_file(path));
  // Same name and size in another folder; the time one second later is what makes it a different
  // file.
  const auto copy = sparse("copy/Talvo-v2-Q4_K_M.gguf", 21'163'544'736);
  std::filesystem::last_write_time(copy, measured + std::chrono::seconds(1));
  EXPECT_FALSE(is_talvo_v2_file(copy));
  // A rename keeps size and modification time, so only the letter case of the name can cause the
  // refusal.
  std::filesystem::rename(path, root() / "talvo-v2-q4_k_m.gguf");
  EXPECT_FALSE(is_talvo_v2_file(root() / "talvo-v2-q4_k_m.gguf"));
}

TEST(ModelPresets, SmallPredicates) {
  // With the flag false, having no projector passes while a matching name fails. With it true the
  // name decides, in either letter case and without regard to the folder.
  EXPECT_TRUE(is_qwen4_mmproj_file(std::nullopt, false));
  EXPECT_FALSE(is_qwen4_mmproj_file("mmproj-Qwen4-35B-A3B-Uncensored-BF16.gguf", false));
  EXPECT_TRUE(is_qwen4_mmproj_file("x/MMPROJ-qwen4-35B-A3B-Uncensored-BF16.gguf", true));
  EXPECT_FALSE(is_qwen4_mmproj_file("x/mmproj-other.gguf", true));
  const std::filesystem::path nemotron = "NVIDIA-Nemotron-3.5-Bolt-74B-A9B-24GB.gguf";
  EXPECT_TRUE(nemotron74b_parallel_ok(nemotron, 20 * kGiB, 65536, 3));
  EXPECT_FALSE(nemotron74b_parallel_ok(nemotron, 20 * kGiB, 65536, 1));
  // The accepted baseline; each call after it changes one argument: one byte less memory, 0 in
  // place of 38, or false in place of true.
  EXPECT_TRUE(
      nemotron74b_profile_applies(nemotron, 20 * kGiB, 65536, 2, "single", 38, 30 * kGiB, true));
  EXPECT_FALSE(nemotron74b_profile_applies(nemotron, 20 * kGiB, 65536, 2, "single", 38,
                                           30 * kGiB - 1, true));
  EXPECT_FALSE(
      nemotron74b_profile_applies(nemotron, 20 * kGiB, 65536, 2, "single", 0, 30 * kGiB, true));
  EXPECT_FALSE(
      nemotron74b_profile_applies(nemotron, 20 * kGiB, 65536, 2, "single", 38, 30 * kGiB, false));
}

}  // namespace
}  // namespace vellumo::engine

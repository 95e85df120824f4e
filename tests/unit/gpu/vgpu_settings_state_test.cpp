// The settings and samples in RuntimeState kept in step with virtual-gpu.json.
#include "gpu/vgpu_settings_state.h"

#include <gtest/gtest.h>

#include "gpu/benchmark_summary.h"
#include "gpu/vgpu_settings_file.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::gpu {
namespace {

using vellumo::testing::read_text;

// The timestamp doubles as the sample's identity, so a test can tell which samples were kept.
// Model, context and rates are equal unless a test changes them.
BenchmarkSample sample(std::uint64_t n, std::string profile = "single") {
  return BenchmarkSample{.model = "m.gguf",
                         .context = 4096,
                         .profile = std::move(profile),
                         .prompt_tps = 100.0,
                         .generation_tps = 10.0,
                         .ttft_ms = std::nullopt,
                         .timestamp_ms = n};
}

// Timestamps run from 0 to count - 1, oldest first. The list goes straight into the initial state,
// so it can start out longer than recording would leave it.
core::RuntimeStateInit init_with_samples(std::size_t count) {
  core::RuntimeStateInit init;
  for (std::size_t i = 0; i < count; ++i) {
    init.benchmarks.push_back(sample(i));
  }
  return init;
}

// Each value() throws when the file is missing or rejected, which GoogleTest reports as a failure
// of the calling test.
VirtualGpuSettingsFile stored_file() {
  return decode_vgpu_settings_file(read_text(vgpu_settings_path().value()).value()).value();
}

class VgpuSettingsState : public vellumo::testing::TempAppDataTest {};

// 250 samples with timestamps 0 to 249 plus the new one make 251. Cutting to 200 drops the 51
// oldest, 0 to 50, so the first one left is 51.
TEST_F(VgpuSettingsState, RecordingKeepsTheNewest200AndStoresThem) {
  core::RuntimeState state{vellumo::testing::with_request_queue(init_with_samples(250))};
  record_benchmark_sample(state, sample(1000));

  const auto samples = state.benchmarks.get().value();
  ASSERT_EQ(samples.size(), 200u);
  EXPECT_EQ(samples.front().timestamp_ms, 51u);
  EXPECT_EQ(samples.back().timestamp_ms, 1000u);
  const auto file = stored_file();
  EXPECT_EQ(file.benchmarks, samples);
  // The version must be stored as well; without it the next load would take the file for an old
  // one and migrate it.
  EXPECT_EQ(file.settings_version, 1u);
}

TEST_F(VgpuSettingsState, AFailedStoreIsPrintedAndTheSampleStaysInMemory) {
  vellumo::testing::write_text(local_app_data() / "Vellumo", "a file, not a folder");
  core::RuntimeState state{vellumo::testing::with_request_queue(init_with_samples(0))};
  ::testing::internal::CaptureStderr();
  // Recording returns no result, so standard error is the only place where the failure shows. The
  // sample is still in memory afterwards: a failed store does not undo the append.
  record_benchmark_sample(state, sample(7));
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      err.starts_with("Could not persist Virtual GPU benchmark: Cannot create GPU settings "
                      "folder: "))
      << err;
  EXPECT_EQ(state.benchmarks.get()->size(), 1u);
}

TEST_F(VgpuSettingsState, APoisonedBenchmarkLockSkipsTheAppendAndReportsIt) {
  core::RuntimeState state{vellumo::testing::with_request_queue(init_with_samples(0))};
  state.benchmarks.poison_for_testing();
  ::testing::internal::CaptureStderr();
  record_benchmark_sample(state, sample(7));
  // The whole output is compared, so there is exactly one line and no second message from an
  // attempted store.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not persist Virtual GPU benchmark: Virtual GPU benchmark lock failed\n");
  EXPECT_FALSE(std::filesystem::exists(vgpu_settings_path().value()));
}

TEST_F(VgpuSettingsState, ApplyValidatesInstallsAndStores) {
  core::RuntimeState state{vellumo::testing::with_request_queue(init_with_samples(2))};
  VgpuConfig wanted;
  wanted.mode = "hybrid";
  wanted.idle_unload_minutes = 30;
  ASSERT_TRUE(apply_vgpu_config(state, wanted));
  EXPECT_EQ(state.vgpu_config.get().value(), wanted);
  EXPECT_EQ(stored_file().config, wanted);
  // Settings and samples share one file, so storing a new config has to write the samples from
  // memory too, or they would be lost.
  EXPECT_EQ(stored_file().benchmarks.size(), 2u);

  // Differs from the accepted config only in the idle time, one above the limit. The refusal must
  // come before the install, so memory still holds `wanted`.
  VgpuConfig invalid = wanted;
  invalid.idle_unload_minutes = 241;
  auto refused = apply_vgpu_config(state, invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Idle unload must be between 0 and 240 minutes");
  EXPECT_EQ(state.vgpu_config.get().value(), wanted);
}

// An error from apply_vgpu_config does not mean that nothing changed: after a failed store the new
// mode is already in effect in memory.
TEST_F(VgpuSettingsState, AFailedStoreAfterApplyKeepsTheNewSettingsInMemory) {
  vellumo::testing::write_text(local_app_data() / "Vellumo", "a file, not a folder");
  core::RuntimeState state{vellumo::testing::with_request_queue(init_with_samples(0))};
  VgpuConfig wanted;
  wanted.mode = "auto";
  auto applied = apply_vgpu_config(state, wanted);
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().starts_with("Cannot create GPU settings folder: "));
  EXPECT_EQ(state.vgpu_config.get()->mode, "auto");
}

TEST_F(VgpuSettingsState, APoisonedSettingsLockGivesTheDefaultToReaders) {
  core::RuntimeStateInit init;
  init.vgpu_config.mode = "auto";
  core::RuntimeState state{vellumo::testing::with_request_queue(std::move(init))};
  EXPECT_EQ(vgpu_config_or_default(state).mode, "auto");
  state.vgpu_config.poison_for_testing();
  // Readers get the defaults instead of an error, while storing reports the lock and does not fall
  // back to them.
  EXPECT_EQ(vgpu_config_or_default(state), VgpuConfig{});
  EXPECT_EQ(store_vgpu_settings(state).error(), "Virtual GPU settings lock failed");
}

TEST(BenchmarkSummary, AveragesMatchingSamplesAndSkipsUnusableRates) {
  std::vector<BenchmarkSample> samples = {sample(1), sample(2), sample(3, "hybrid"), sample(4)};
  samples[0].prompt_tps = 50.0;
  samples[0].ttft_ms = 300;
  samples[1].ttft_ms = 401;
  samples[3].generation_tps = 0.0;  // excluded
  samples.push_back(sample(5, "gtx-ram"));
  samples.back().model = "other.gguf";  // another model

  // Samples 1 and 2 count: prompt (50 + 100) / 2 = 75, first token (300 + 401) / 2 = 350.5, so the
  // mean must not be cut to an integer. Sample 4 is dropped entirely for its zero rate; with it
  // the prompt mean would be about 83.3.
  const auto single = summarize_profile_benchmarks(samples, "m.gguf", 4096, "single").value();
  EXPECT_EQ(single, (BenchmarkSummary{.profile = "single",
                                      .samples = 2,
                                      .prompt_tps = 75.0,
                                      .generation_tps = 10.0,
                                      .ttft_ms = 350.5}));
  const auto all = summarize_benchmarks_by_profile(samples, "m.gguf", 4096);
  // One entry per profile that has matching samples; "gtx-ram" is absent because its only sample
  // belongs to another model.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].profile, "single");
  EXPECT_EQ(all[1].profile, "hybrid");
  EXPECT_EQ(all[1].ttft_ms, std::nullopt);
  // No matching sample gives no summary, not one filled with zeros.
  EXPECT_EQ(summarize_profile_benchmarks(samples, "m.gguf", 8192, "single"), std::nullopt);
}

}  // namespace
}  // namespace vellumo::gpu

// GPU placement: the profile of each GPU mode, the auto choice, the accessory GTX 1650 and
// what each mode changes in the plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gpu_placement/accessory_gpu.h"
#include "engine/gpu_placement/auto_gpu_mode.h"
#include "engine/gpu_placement/gpu_launch_profile.h"
#include "engine/gpu_placement/gpu_mode_plan.h"
#include "engine/plan/memory_fit_plan.h"
#include "engine/plan/plan_units.h"
#include "engine/plan/runtime_plan_json.h"
#include "unit/engine/plan/plan_machines.h"

namespace vellumo::engine {
namespace {

// Follows the way from a list of GPUs to a changed launch plan. A mode and the memory rows resolve
// to a profile or a refusal, and that profile then feeds the accessory picks and the verified
// split check. The auto mode is chosen from benchmark samples, confirmed against temperatures and
// combined with overrides and config, while the plan functions edit an existing RuntimePlan in
// place. Rows, samples and temperatures are passed in as plain values, so most tables can sit
// right on a limit and change one input at a time.
const GpuMemoryRow kP100{"GPU-p100", "Tesla P100-PCIE-16GB", 16384, 15000};
// The two numbers are total and free MiB. 3500 free is enough for hybrid and for both accessory
// picks, so a case that needs a refusal lowers it with with_free.
const GpuMemoryRow kGtx{"GPU-gtx", "NVIDIA GeForce GTX 1650", 4096, 3500};

// The row is taken by value, so the shared constants keep their free memory for the other cases.
GpuMemoryRow with_free(GpuMemoryRow row, std::uint64_t free_mib) {
  row.memory_free_mib = free_mib;
  return row;
}

TEST(GpuLaunchProfile, ProfilesAndRefusalsTable) {
  struct Case {
    const char* name;
    const char* mode;
    std::vector<GpuMemoryRow> rows;
    // Holds either the expected profile or the exact refusal text, so one comparison checks both
    // outcomes.
    Result<gpu::GpuProfile> profile;
  };
  // 2048 MiB is exactly the least that gtx-ram accepts; the case with 2047 is refused.
  const GpuMemoryRow gtx_super{"GPU-super", "NVIDIA GeForce GTX 1650 SUPER", 4096, 2048};
  // Equal to kP100 in name, total and free memory, so only the position in the list can decide
  // which one is primary.
  const GpuMemoryRow other_p100{"GPU-p100b", "Tesla P100-PCIE-16GB", 16384, 15000};
  const Case cases[] = {
      {"cpu-ram whatever the list",
       "cpu-ram",
       {},
       gpu::GpuProfile{.profile = "cpu-ram",
                       .device_names = {"CPU + system RAM"},
                       .description = "Original GGUF on CPU/RAM; 64K KV on RAM; no CUDA devices"}},
      {"gtx-ram with a longer name and 2048 MiB free",
       "gtx-ram",
       {kP100, gtx_super},
       gpu::GpuProfile{.profile = "gtx-ram",
                       .uuids = {"GPU-super"},
                       .device_names = {"NVIDIA GeForce GTX 1650 SUPER"},
                       .fit_targets = "1536",
                       .description = "Same GGUF; GTX 1650 auto-fit weights + system RAM for "
                                      "remaining layers and 64K KV"}},
      {"gtx-ram with 2047 MiB free",
       "gtx-ram",
       {with_free(gtx_super, 2047)},
       fail("GTX 1650 needs at least 2048 MiB free VRAM; choose CPU + RAM instead")},
      {"gtx-ram without a GTX 1650",
       "gtx-ram",
       {kP100},
       fail("GTX 1650 was not detected; choose CPU + RAM instead")},
      {"single without GPUs", "single", {}, fail("No NVIDIA CUDA GPUs found")},
      {"two equal P100s: the later is the primary",
       "single",
       {kP100, other_p100},
       gpu::GpuProfile{.profile = "single",
                       .uuids = {"GPU-p100b"},
                       .device_names = {"Tesla P100-PCIE-16GB"},
                       .description = "Single GPU: Tesla P100-PCIE-16GB (dedicated UUID)"}},
      {"hybrid with a GTX 1650 at 1900 MiB",
       "hybrid",
       {kP100, with_free(kGtx, 1900)},
       fail("Hybrid GPU memory headroom is too low; use Single GPU (P100)")},
      {"hybrid without a second GPU",
       "hybrid",
       {kP100, with_free(kGtx, 1535)},
       fail("Hybrid requires a second GPU with at least 1.5 GiB free VRAM")},
      {"hybrid with a busy primary",
       "hybrid",
       {with_free(kP100, 1535), kGtx},
       fail("Primary GPU has insufficient free VRAM for a safe hybrid launch")},
      {"hybrid",
       "hybrid",
       {kGtx, kP100},
       gpu::GpuProfile{.profile = "hybrid",
                       .uuids = {"GPU-p100", "GPU-gtx"},
                       .device_names = {"Tesla P100-PCIE-16GB", "NVIDIA GeForce GTX 1650"},
                       .fit_targets = "1536,1792",
                       .description = "Hybrid auto-fit layer allocation: Tesla P100-PCIE-16GB + "
                                      "NVIDIA GeForce GTX 1650; reserve display VRAM and keep 64K "
                                      "KV in CPU RAM"}},
      {"another mode", "auto", {kP100}, fail("Unknown resolved GPU launch profile")},
      {"another mode without a GPU", "auto", {}, fail("No NVIDIA CUDA GPUs found")},
  };
  // The hybrid rows show two separate limits for the second GPU: 1535 MiB is below 1.5 GiB (1536
  // MiB) and counts as having no second GPU, while 1900 MiB counts as one but lacks headroom. The
  // accepted hybrid lists the GTX first and still expects the P100 first, with the fit targets
  // 1536 and 1792 in the order of the UUIDs. An unknown mode with an empty list reports the
  // missing GPUs, so that check comes before the one on the mode, and only cpu-ram gets past it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_gpu_launch_profile(c.mode, c.rows), c.profile);
  }
}

TEST(GpuLaunchProfile, Predicates) {
  const auto hybrid = resolve_gpu_launch_profile("hybrid", std::vector{kP100, kGtx});
  ASSERT_TRUE(hybrid);
  EXPECT_TRUE(is_p100_gtx1650_pair(*hybrid));
  EXPECT_TRUE(profile_is_hybrid(*hybrid));
  EXPECT_FALSE(profile_not_hybrid(*hybrid));
  // Having no profile counts as not hybrid, so callers need not test for one first.
  EXPECT_TRUE(profile_not_hybrid(std::nullopt));
  EXPECT_FALSE(single_gpu_profile(*hybrid));
  EXPECT_TRUE(profile_is_cpu_ram(*resolve_gpu_launch_profile("cpu-ram", {})));
  // The largest GTX 1650 value wins, 3600 over 3500, and the P100's 15000 is left out. Without a
  // GTX 1650 the answer is empty rather than 0.
  EXPECT_EQ(max_gtx1650_free_vram(std::vector{kGtx, kP100, with_free(kGtx, 3600)}), 3600u);
  EXPECT_EQ(max_gtx1650_free_vram(std::vector{kP100}), std::nullopt);
}

// The temperature is optional because a missing reading is a case of its own: it rules a GPU out
// as an accessory.
gpu::GpuTelemetry telemetry(const GpuMemoryRow& row, std::optional<std::uint32_t> temp_c,
                            bool throttled = false) {
  return {.uuid = row.uuid,
          .name = row.name,
          .temp_c = temp_c,
          .memory_total_mib = row.memory_total_mib,
          .memory_free_mib = row.memory_free_mib,
          .thermal_throttled = throttled};
}

TEST(AccessoryGpu, PicksTable) {
  // Resolved from the P100 alone, which makes it the primary and leaves the GTX as the only
  // candidate for accessory.
  const auto single = resolve_gpu_launch_profile("single", std::vector{kP100});
  ASSERT_TRUE(single);
  struct Case {
    const char* name;
    gpu::GpuTelemetry gtx;
    std::uint64_t accessory_bytes;
    bool sized, cool;  // whether the sized and the cool picks find the GTX 1650
  };
  // The sized pick allows up to 74 °C, the cool pick only up to 64 °C and from 3400 MiB free. The
  // memory the sized pick needs grows with the accessory but has a floor: one byte still needs
  // 2200 MiB, while 2 GiB, or 2048 MiB, need 768 more, which makes 2816, so 2815 fails.
  const Case cases[] = {
      {"74 °C is a valid accessory device", telemetry(with_free(kGtx, 3400), 74), 1, true, false},
      {"75 °C is not", telemetry(with_free(kGtx, 3400), 75), 1, false, false},
      {"no temperature reading", telemetry(with_free(kGtx, 3400), std::nullopt), 1, false, false},
      {"throttled", telemetry(with_free(kGtx, 3400), 50, true), 1, false, false},
      {"64 °C with 3400 MiB is cool", telemetry(with_free(kGtx, 3400), 64), 1, true, true},
      {"65 °C is not cool", telemetry(with_free(kGtx, 3400), 65), 1, true, false},
      {"3399 MiB is short for the sidecar", telemetry(with_free(kGtx, 3399), 40), 1, true, false},
      {"one byte still needs 2200 MiB", telemetry(with_free(kGtx, 2199), 40), 1, false, false},
      {"2200 MiB for one byte", telemetry(with_free(kGtx, 2200), 40), 1, true, false},
      {"a 2 GiB projector needs 2816 MiB", telemetry(with_free(kGtx, 2815), 40), 2 * kGiB, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The P100 stays at 50 °C with 15000 MiB free, so each result depends on the GTX alone.
    const std::vector rows{telemetry(kP100, 50), c.gtx};
    const AccessoryGpuPair pair{"GPU-p100", "GPU-gtx"};
    EXPECT_EQ(pick_accessory_gpu_pair_sized(*single, rows, c.accessory_bytes).has_value(), c.sized);
    EXPECT_EQ(pick_accessory_gpu_pair_cool(*single, rows),
              c.cool ? std::optional(pair) : std::nullopt);
    // Confirming a pair applies the cool limits, not the looser sized ones, and the UUID must be
    // that of the GPU that would be picked now.
    EXPECT_EQ(confirm_accessory_gpu_pair(*single, rows, "GPU-gtx").has_value(), c.cool);
    EXPECT_FALSE(confirm_accessory_gpu_pair(*single, rows, "GPU-other"));
  }
  // Here the GTX is cool and has 3500 MiB free, so each refusal below comes from the other
  // arguments: an accessory of unknown size, no profile, or a profile whose primary is the GTX
  // itself.
  const std::vector rows{telemetry(kP100, 50), telemetry(kGtx, 40)};
  EXPECT_FALSE(pick_accessory_gpu_pair_sized(*single, rows, std::nullopt));
  EXPECT_FALSE(pick_accessory_gpu_pair(std::nullopt, rows, 1));
  const auto on_gtx = resolve_gpu_launch_profile("single", std::vector{kGtx});
  EXPECT_FALSE(pick_accessory_gpu_pair(*on_gtx, rows, 1));
}

// Model and context are fixed to the values most lookups ask for, so samples differ only in
// profile and rates.
gpu::BenchmarkSample sample(const char* profile, double prompt, double generation) {
  return {.model = "m.gguf",
          .context = 65536,
          .profile = profile,
          .prompt_tps = prompt,
          .generation_tps = generation};
}

TEST(AutoGpuMode, RatiosNeedThreeSamplesOfEach) {
  // The rates already favour the challengers: hybrid generates 11 against 10 at 90% of the prompt
  // speed, gtx-ram 6 against 5 at 90%. Only the number of samples holds them back.
  std::vector<gpu::BenchmarkSample> samples{sample("single", 100, 10), sample("single", 100, 10),
                                            sample("hybrid", 90, 11),  sample("hybrid", 90, 11),
                                            sample("cpu-ram", 50, 5),  sample("cpu-ram", 50, 5),
                                            sample("gtx-ram", 45, 6),  sample("gtx-ram", 45, 6)};
  EXPECT_EQ(resolve_auto_gpu_mode(samples, "m.gguf", 65536), "single");
  EXPECT_EQ(resolve_auto_cpu_mode(samples, "m.gguf", 65536), "cpu-ram");
  // This brings single and gtx-ram to three samples but leaves hybrid and cpu-ram at two, so the
  // baseline is the short side in one comparison and the challenger in the other.
  samples.push_back(sample("single", 100, 10));
  samples.push_back(sample("gtx-ram", 45, 6));
  EXPECT_EQ(resolve_auto_gpu_mode(samples, "m.gguf", 65536), "single");   // two hybrid samples
  EXPECT_EQ(resolve_auto_cpu_mode(samples, "m.gguf", 65536), "cpu-ram");  // two cpu-ram samples
  samples.push_back(sample("hybrid", 90, 11));
  samples.push_back(sample("cpu-ram", 50, 5));
  EXPECT_EQ(resolve_auto_gpu_mode(samples, "m.gguf", 65536), "hybrid");
  EXPECT_EQ(resolve_auto_cpu_mode(samples, "m.gguf", 65536), "gtx-ram");
  // No sample has this context, so the choice falls back to single.
  EXPECT_EQ(resolve_auto_gpu_mode(samples, "m.gguf", 32768), "single");
}

TEST(AutoGpuMode, RateMarginsTable) {
  struct Case {
    double prompt, generation;
    const char* mode;
  };
  // Against single at 100 prompt / 10 generation tokens per second.
  const Case cases[] = {{85, 10.6, "hybrid"}, {85, 10.5, "single"}, {84.9, 11, "single"}};
  // Hybrid must keep at least 85% of single's prompt speed and gain more than 5% in generation:
  // 10.6 against 10 wins, 10.5 does not, and a prompt rate of 84.9 loses even with a 10% gain.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prompt << "/" << c.generation);
    std::vector<gpu::BenchmarkSample> samples;
    // Three rounds give each profile the minimum number of samples; with fewer, the answer would
    // be single whatever the rates.
    for (int i = 0; i < 3; ++i) {
      samples.push_back(sample("single", 100, 10));
      samples.push_back(sample("hybrid", c.prompt, c.generation));
    }
    EXPECT_EQ(resolve_auto_gpu_mode(samples, "m.gguf", 65536), c.mode);
  }
}

TEST(AutoGpuMode, ConfirmationByTemperature) {
  const std::vector rows{kP100, kGtx};
  const auto thermal = [](std::optional<std::uint32_t> p100, std::optional<std::uint32_t> gtx) {
    return std::vector<GpuThermalRow>{{"GPU-p100", p100, false}, {"GPU-gtx", gtx, false}};
  };
  EXPECT_EQ(confirm_auto_gpu_mode("single", rows, thermal(60, 60), 75, "cpu-ram"), "single");
  EXPECT_EQ(confirm_auto_gpu_mode("hybrid", rows, thermal(60, 60), 75, "cpu-ram"), "hybrid");
  // Only the GTX is over the limit of 75, so hybrid shrinks to the P100 instead of leaving the
  // GPUs altogether.
  EXPECT_EQ(confirm_auto_gpu_mode("hybrid", rows, thermal(60, 80), 75, "cpu-ram"), "single");
  // The limit itself already counts as too hot. At 75 the P100 is given up for the CPU mode passed
  // last, here gtx-ram, whose GPU is at 60.
  EXPECT_EQ(confirm_auto_gpu_mode("single", rows, thermal(75, 60), 75, "gtx-ram"), "gtx-ram");
  EXPECT_EQ(confirm_auto_gpu_mode("single", rows, thermal(75, 60), 75, "cpu-ram"), "cpu-ram");
  // A P100 without a reading is not used, and at 90 the GTX cannot serve the preferred gtx-ram
  // either, so cpu-ram is what remains.
  EXPECT_EQ(confirm_auto_gpu_mode("single", rows, thermal(std::nullopt, 90), 75, "gtx-ram"),
            "cpu-ram");
  EXPECT_EQ(confirm_auto_gpu_mode("single", {}, {}, 75, "gtx-ram"), "cpu-ram");
  // A mode that is already gtx-ram passes through, even with no temperatures at all.
  EXPECT_EQ(confirm_auto_gpu_mode("gtx-ram", rows, {}, 75, "cpu-ram"), "gtx-ram");
}

TEST(AutoGpuMode, EffectiveModeTable) {
  const std::vector rows{kP100, kGtx};
  const std::vector<GpuThermalRow> hot{{"GPU-p100", 78, false}, {"GPU-gtx", 60, false}};
  const std::vector<GpuThermalRow> cool{{"GPU-p100", 60, false}, {"GPU-gtx", 60, false}};
  // Auto uses the GPUs only with this cooling flag set; the row without it ends in cpu-ram
  // although both GPUs are listed.
  gpu::VgpuConfig verified_auto{.mode = "auto", .p100_cooling_verified = true};
  struct Case {
    const char* name;
    EffectiveGpuModeInputs inputs;
    EffectiveGpuMode mode;
  };
  const Case cases[] = {
      {"override 2", {.launch_mode_override = 2, .config = verified_auto}, {"cpu-ram"}},
      {"another override with hybrid configured",
       {.launch_mode_override = 1, .config = {.mode = "hybrid"}},
       {"hybrid"}},
      {"another override", {.launch_mode_override = 3, .config = verified_auto}, {"single"}},
      {"a configured mode", {.config = {.mode = "gtx-ram"}}, {"gtx-ram"}},
      {"auto with unverified cooling", {.config = {.mode = "auto"}, .rows = rows}, {"cpu-ram"}},
      {"auto while the cool split is on",
       {.config = verified_auto,
        .auto_choices = std::pair{std::string("hybrid"), std::string("cpu-ram")},
        .rows = rows,
        .thermal = hot,
        .cool_split_at_start = true},
       {"hybrid"}},
      {"auto, cool GPUs", {.config = verified_auto, .rows = rows, .thermal = cool}, {"single"}},
      {"auto, primary above warning but below 80: cooler split",
       {.config = {.mode = "auto", .thermal_protection = true, .p100_cooling_verified = true},
        .rows = rows,
        .thermal = hot},
       {"single", true}},
  };
  // Override 2 beats the config and gives cpu-ram, while the other overrides keep a configured
  // hybrid and otherwise give single. The same hot readings appear twice: with the cool split
  // already on, the benchmark choice of hybrid stands, and without it the mode stays single but
  // asks for the split to be set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mode = choose_effective_gpu_mode(c.inputs);
    EXPECT_EQ(mode.mode, c.mode.mode);
    // Rows that name only a mode also check that the split flag keeps its default.
    EXPECT_EQ(mode.set_cool_split, c.mode.set_cool_split);
  }
}

TEST(GpuModePlan, CpuRamOnAnSmtMachine) {
  const auto hw = p100_workstation();
  auto plan = plan_memory_fit(20 * kGiB, 65536, true, "balanced", hw);
  // The copy is the baseline for the expected plan: only the fields changed below may differ, so
  // an unintended change to another one fails the test.
  const auto before = plan;
  apply_cpu_ram_plan(plan, {"big.gguf", 20 * kGiB, 65536, hw});
  auto expected = before;
  expected.gpu_offload = "CPU only";
  expected.ram_strategy = "Original GGUF mmap + host-RAM KV cache";
  expected.kv_offload = false;
  expected.fit_target_mib = 0;
  expected.threads_batch = 12;
  expected.batch_size = 512;
  expected.ubatch_size = 128;
  // The text is appended, so the reasons already given by plan_memory_fit must survive.
  expected.rationale +=
      " CPU/RAM profile: disable all CUDA devices, keep original GGUF and context; separate "
      "prompt-batch threads from token-generation threads on SMT-capable CPUs; no model "
      "substitution.";
  // Comparing the JSON text covers just the fields that runtime_plan_json writes.
  EXPECT_EQ(runtime_plan_json(plan).dump(), runtime_plan_json(expected).dump());
}

TEST(GpuModePlan, CpuRamMaxSpeedCandidate) {
  const auto hw = p100_workstation();
  // A 13 GiB model under the speed profile gets a micro-batch of 256 where the balanced 20 GiB
  // plan above gets 128. The file name any.gguf says nothing about the model, so it is not what
  // qualifies it.
  auto plan = plan_memory_fit(13 * kGiB, 65536, true, "speed", hw);
  apply_cpu_ram_plan(plan, {"any.gguf", 13 * kGiB, 65536, hw});
  EXPECT_EQ(plan.kv_cache, "q8_0");
  EXPECT_EQ(plan.batch_size, 512u);
  EXPECT_EQ(plan.ubatch_size, 256u);
  EXPECT_EQ(plan.prompt_cache_ram_mib, 1024u);
  EXPECT_NE(plan.rationale.find(" CPU/RAM Max Speed candidate: high-memory 27B"),
            std::string::npos);
}

TEST(GpuModePlan, GtxRamAndHybrid) {
  const auto hw = p100_workstation();
  auto gtx = plan_memory_fit(20 * kGiB, 65536, true, "speed", hw);
  apply_gtx_ram_plan(gtx);
  EXPECT_EQ(gtx.gpu_offload, "GTX 1650 + CPU RAM (auto-fit)");
  EXPECT_EQ(gtx.ram_strategy, "GTX weights + CPU layers/KV cache");
  EXPECT_TRUE(gtx.gpu_weights_first);
  EXPECT_FALSE(gtx.kv_offload);
  // The same 1536 MiB that the gtx-ram launch profile gives as its fit target; the two have to
  // agree.
  EXPECT_EQ(gtx.fit_target_mib, 1536u);
  EXPECT_EQ(gtx.batch_size, 512u);
  EXPECT_EQ(gtx.ubatch_size, 128u);

  auto hybrid = plan_memory_fit(20 * kGiB, 65536, true, "balanced", hw);
  ASSERT_TRUE(apply_hybrid_plan(hybrid, 65536, 20 * kGiB, hw));
  EXPECT_EQ(hybrid.gpu_offload, "Hybrid GPU layer split");
  EXPECT_EQ(hybrid.ram_strategy, "Hybrid layers + CPU KV cache");
  EXPECT_FALSE(hybrid.kv_offload);
  EXPECT_TRUE(hybrid.rationale.ends_with(
      " Virtual GPU Manager: weights are split across NVIDIA devices at model load; no "
      "mid-request migration. Long-context KV stays in host RAM to preserve per-GPU layer "
      "headroom."));

  // This plan is made for a default HardwareInfo, but the call below passes the same workstation
  // as before, so the refusal comes from what the plan itself holds.
  auto cpu = plan_memory_fit(20 * kGiB, 65536, true, "balanced", core::HardwareInfo{});
  const auto refused = apply_hybrid_plan(cpu, 65536, 20 * kGiB, hw);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Hybrid GPU profile has insufficient CUDA headroom; select Single GPU");
}

TEST(GpuModePlan, VerifiedNemotronSplit) {
  const auto pair = resolve_gpu_launch_profile("hybrid", std::vector{kP100, kGtx});
  // These inputs meet the conditions together: the model's file name, three slots, the P100 and
  // GTX pair, and no vision projector.
  VerifiedSplitInputs inputs{.model_path = "M:/models/nvidia-nemotron-3.5-bolt-74b-a9b-24gb.gguf",
                             .model_bytes = 20 * kGiB,
                             .context = 65536,
                             .slots = 3,
                             .profile = *pair};
  EXPECT_TRUE(verified_nemotron_split_on(inputs));
  // Each variant is a fresh copy with a single change, so its refusal can only come from that
  // change.
  auto with_projector = inputs;
  with_projector.vision_projector = true;
  EXPECT_FALSE(verified_nemotron_split_on(with_projector));
  auto one_slot = inputs;
  one_slot.slots = 1;
  EXPECT_FALSE(verified_nemotron_split_on(one_slot));

  // Starting from a default plan keeps plan_memory_fit out of it, and the added rationale can be
  // checked from its first character.
  RuntimePlan plan;
  apply_verified_nemotron_split(plan, 3);
  EXPECT_EQ(plan.n_cpu_moe, 38u);
  EXPECT_EQ(plan.ram_strategy, "Verified P100/GTX layer split + CPU 64K KV per slot");
  EXPECT_TRUE(
      plan.rationale.starts_with(" Operator-selected Nemotron 74B Capacity: verified 97:3"));
}

}  // namespace
}  // namespace vellumo::engine

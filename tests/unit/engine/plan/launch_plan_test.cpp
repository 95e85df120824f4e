// Golden launch plans: the plan steps for context, slots, KV cache and memory, compared whole
// as the window receives them.
#include <gtest/gtest.h>

#include <string>

#include "engine/load/context_cap.h"
#include "engine/plan/kv_cache_size.h"
#include "engine/plan/launch_memory_budget.h"
#include "engine/plan/memory_fit_plan.h"
#include "engine/plan/moe_tensor_split.h"
#include "engine/plan/parallel_slots.h"
#include "engine/plan/plan_units.h"
#include "engine/plan/runtime_plan_json.h"
#include "unit/engine/plan/plan_machines.h"

namespace vellumo::engine {
namespace {

// Comparing the dumped text checks key names, key order, null values and the rationale in one
// step, so a new JSON field breaks each golden text below until it is added.
std::string json_of(const RuntimePlan& plan) { return runtime_plan_json(plan).dump(); }

// Closes the rationale of each golden plan, even the 8K one, so it does not depend on the
// requested context.
const std::string kTail =
    " 64K context remains available. This bounds memory pressure while retaining slot prefix "
    "reuse; dense 27B output throughput is still hardware-limited.";
// Used by the three plans with normal placement. The weights-first plan has its own sentence at
// this point.
const std::string kStandard =
    "Standard llama.cpp KV/GPU placement; change profile to compare throughput.";

// Long context with flash attention gives q4_0, and the GPU path keeps 768 MiB free. The
// raw-string pieces join at compile time into one literal before the std::string parts are added,
// so the plain pieces must stay valid JSON string content.
TEST(MemoryFitPlan, SixteenGigabyteCardWithFifteenFree) {
  const auto plan = plan_memory_fit(9 * kGiB, 65536, true, "balanced", p100_workstation());
  EXPECT_EQ(
      json_of(plan),
      R"j({"performanceMode":"balanced","gpuOffload":"Auto-fit maximum safe layers",)j"
      R"j("ramStrategy":"mmap + CPU spillover","kvCache":"q4_0","threads":8,"threadsBatch":8,)j"
      R"j("batchSize":1024,"ubatchSize":256,"parallelSlots":1,"visionProjector":null,)j"
      R"j("visionPlacement":null,"fitTargetMib":768,"nCpuMoe":0,"thermalDerate":false,)j"
      R"j("lowVramMode":false,"speculativeDecoding":false,"speculativeMode":"none",)j"
      R"j("draftModelName":"","draftTokens":0,"gpuWeightsFirst":false,"kvOffload":true,)j"
      R"j("promptCacheRamMib":2048,"promptCacheReuseTokens":256,"rationale":")j"
      "Model fits inside currently available RAM. GPU auto-fit is active. Context 64K uses "
      "q4_0 KV cache with 1 inference slot; 768 MB VRAM is kept free to avoid desktop/OOM "
      "pressure. " +
          kStandard +
          " Prompt-cache RAM limited to 2048 MiB (instead of 8192 "
          "MiB default); text-only chunk reuse threshold 256 tokens." +
          kTail + R"j("})j");
}

// Free VRAM of 1433 MiB is about 1.4 GiB and falls below the CUDA threshold, so the plan goes to
// the CPU and the fit target drops to 0. Flash attention is off, hence f16, and 8192 tokens are
// too few for chunk reuse. Both thread counts are 4, although the machine has 8 logical CPUs.
TEST(MemoryFitPlan, FourGigabyteCardWithOnePointFourFreeStaysOnTheCpu) {
  core::HardwareInfo hw{.ram_total_bytes = 16 * kGiB,
                        .ram_available_bytes = 8 * kGiB,
                        .vram_total_bytes = 4 * kGiB,
                        .vram_free_bytes = 1433 * kMiB,
                        .logical_cpus = 8,
                        .physical_cpus = 4,
                        .backend = "CUDA"};
  const auto plan = plan_memory_fit(4 * kGiB, 8192, false, "auto", hw);
  EXPECT_EQ(
      json_of(plan),
      R"j({"performanceMode":"auto","gpuOffload":"CPU only",)j"
      R"j("ramStrategy":"mmap + CPU spillover","kvCache":"f16","threads":4,"threadsBatch":4,)j"
      R"j("batchSize":1024,"ubatchSize":256,"parallelSlots":1,"visionProjector":null,)j"
      R"j("visionPlacement":null,"fitTargetMib":0,"nCpuMoe":0,"thermalDerate":false,)j"
      R"j("lowVramMode":false,"speculativeDecoding":false,"speculativeMode":"none",)j"
      R"j("draftModelName":"","draftTokens":0,"gpuWeightsFirst":false,"kvOffload":true,)j"
      R"j("promptCacheRamMib":2048,"promptCacheReuseTokens":0,"rationale":")j"
      "Model fits inside currently available RAM. Free VRAM is below the device-specific "
      "CUDA safety threshold, so inference will use CPU to avoid GPU OOM. Context 8K uses "
      "f16 KV cache with 1 inference slot; 0 MB VRAM is kept free to avoid desktop/OOM "
      "pressure. " +
          kStandard +
          " Prompt-cache RAM limited to 2048 MiB (instead of 8192 "
          "MiB default); text-only chunk reuse threshold 0 tokens." +
          kTail + R"j("})j");
}

// The backend decides, not the memory: 6 GiB free under Vulkan still counts as no CUDA VRAM. The
// model size of 0 means unknown and defers the fit to llama.cpp. The CPU counts are left unset,
// which must give 1 thread rather than 0, and size mode halves both batch sizes.
TEST(MemoryFitPlan, NoCudaBackendWithVramReported) {
  core::HardwareInfo hw{
      .vram_total_bytes = 8 * kGiB, .vram_free_bytes = 6 * kGiB, .backend = "Vulkan"};
  const auto plan = plan_memory_fit(0, 32768, true, "size", hw);
  EXPECT_EQ(
      json_of(plan),
      R"j({"performanceMode":"size","gpuOffload":"CPU only",)j"
      R"j("ramStrategy":"mmap + CPU spillover","kvCache":"q4_0","threads":1,"threadsBatch":1,)j"
      R"j("batchSize":512,"ubatchSize":128,"parallelSlots":1,"visionProjector":null,)j"
      R"j("visionPlacement":null,"fitTargetMib":0,"nCpuMoe":0,"thermalDerate":false,)j"
      R"j("lowVramMode":false,"speculativeDecoding":false,"speculativeMode":"none",)j"
      R"j("draftModelName":"","draftTokens":0,"gpuWeightsFirst":false,"kvOffload":true,)j"
      R"j("promptCacheRamMib":2048,"promptCacheReuseTokens":256,"rationale":")j"
      "Model/RAM fit will be finalized by llama.cpp at load time. No CUDA VRAM was detected, "
      "so inference will remain CPU-first. Context 32K uses q4_0 KV cache with 1 inference "
      "slot; 0 MB VRAM is kept free to avoid desktop/OOM pressure. " +
          kStandard +
          " Prompt-cache RAM limited to 2048 MiB (instead of 8192 MiB default); text-only chunk "
          "reuse threshold 256 tokens." +
          kTail + R"j("})j");
}

// The 14 GiB model exceeds the 6 GiB of free VRAM, so the layers get the card and the KV cache
// moves to system RAM: kvOffload is false and the fit target is 384 instead of 768. With 40 GiB of
// RAM available the prompt cache may grow to 6144 MiB.
TEST(MemoryFitPlan, LowVramLongContextLargeModelPutsWeightsFirst) {
  core::HardwareInfo hw = p100_workstation();
  hw.vram_total_bytes = 8 * kGiB;
  hw.vram_free_bytes = 6 * kGiB;
  hw.ram_available_bytes = 40 * kGiB;
  const auto plan = plan_memory_fit(14 * kGiB, 65536, true, "auto", hw);
  EXPECT_EQ(
      json_of(plan),
      R"j({"performanceMode":"auto","gpuOffload":"GPU0 weights-first (auto-fit)",)j"
      R"j("ramStrategy":"mmap + CPU KV cache","kvCache":"q4_0","threads":8,"threadsBatch":8,)j"
      R"j("batchSize":1024,"ubatchSize":256,"parallelSlots":1,"visionProjector":null,)j"
      R"j("visionPlacement":null,"fitTargetMib":384,"nCpuMoe":0,"thermalDerate":false,)j"
      R"j("lowVramMode":true,"speculativeDecoding":false,"speculativeMode":"none",)j"
      R"j("draftModelName":"","draftTokens":0,"gpuWeightsFirst":true,"kvOffload":false,)j"
      R"j("promptCacheRamMib":6144,"promptCacheReuseTokens":256,"rationale":")j"
      "Model fits inside currently available RAM. Low-VRAM profile is active. Context 64K "
      "uses q4_0 KV cache with 1 inference slot; 384 MB VRAM is kept free to avoid "
      "desktop/OOM pressure. GPU-weights-first: keep quantized KV on system RAM and offload "
      "model layers to primary GPU0. This is experimental; compare output tok/s with Max "
      "model size to roll back. Prompt-cache RAM limited to 6144 MiB (instead of 8192 MiB "
      "default); text-only chunk reuse threshold 256 tokens." +
          kTail + R"j("})j");
}

// Cases sit on or next to the limits. The KV type depends on flash attention and context: f16
// without flash, q8_0 at 16384, q4_0 from 32768. Chunk reuse starts at exactly 16384. The prompt
// cache depends on total and available RAM, so 46 GiB available still gives 2048 on a 47 GiB
// machine.
TEST(MemoryFitPlan, ContextAndMemoryThresholds) {
  struct Case {
    const char* name;
    std::uint64_t model;
    std::uint32_t context;
    bool flash;
    std::uint64_t ram_total, ram_available;
    const char* kv;
    std::uint32_t prompt_cache, reuse;
  };
  const Case cases[] = {
      {"flash attention off is f16 at any context", 20 * kGiB, 131072, false, 64 * kGiB, 48 * kGiB,
       "f16", 6144, 256},
      {"32768 counts as long", 12 * kGiB, 32768, true, 48 * kGiB, 20 * kGiB, "q4_0", 4096, 256},
      {"below the 4096 MiB memory", 12 * kGiB, 32768, true, 48 * kGiB, 16 * kGiB - 1, "q4_0", 2048,
       256},
      {"a small machine keeps 2048", 20 * kGiB, 65536, true, 47 * kGiB, 46 * kGiB, "q4_0", 2048,
       256},
      {"16384 enables reuse", 1 * kGiB, 16384, true, 16 * kGiB, 8 * kGiB, "q8_0", 2048, 256},
      {"16383 does not", 1 * kGiB, 16383, true, 16 * kGiB, 8 * kGiB, "q8_0", 2048, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::HardwareInfo hw = p100_workstation();
    hw.ram_total_bytes = c.ram_total;
    hw.ram_available_bytes = c.ram_available;
    const auto plan = plan_memory_fit(c.model, c.context, c.flash, "balanced", hw);
    EXPECT_EQ(plan.kv_cache, c.kv);
    EXPECT_EQ(plan.prompt_cache_ram_mib, c.prompt_cache);
    EXPECT_EQ(plan.prompt_cache_reuse_tokens, c.reuse);
  }
}

TEST(ParallelSlots, TotalsAndRefusals) {
  struct Case {
    std::uint32_t context, parallel;
    // Holds either the total or the error text, so one comparison covers both outcomes.
    Result<std::uint32_t> total;
  };
  // The cap is inclusive: 2 x 131072 is 262144 and passes, 2 x 131073 is 262146 and fails. Four
  // slots of 65536 would also reach just 262144, so that refusal comes from the slot count. 3 x
  // 2,000,000,000 is more than 32 bits can hold and must report the overflow, not a wrapped total.
  const Case cases[] = {
      {65536, 1, 65536},
      {131072, 2, 262144},
      {131073, 2, fail("Parallel 2 \u00d7 131073 context exceeds the 262144-token safety cap.")},
      {65536, 0, fail("Parallel slots 0 unsupported; choose 1, 2 or 3.")},
      {65536, 4, fail("Parallel slots 4 unsupported; choose 1, 2 or 3.")},
      {2'000'000'000, 3, fail("Parallel context multiplication overflowed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.parallel << " x " << c.context);
    EXPECT_EQ(parallel_context_total(c.context, c.parallel), c.total);
  }
}

// The limit is tested from both sides: 47.9 GiB is refused, 48 GiB is accepted. The hardware is
// changed without planning again, so the difference comes from the slot policy alone.
TEST(ParallelSlots, TwoSlotsNeedFortyEightGibibytes) {
  core::HardwareInfo hw = p100_workstation();
  hw.ram_total_bytes = 47 * kGiB + 9 * kGiB / 10;  // 47.9 GiB
  const auto original = plan_memory_fit(9 * kGiB, 65536, false, "balanced", hw);
  auto plan = original;
  const auto refused = apply_parallel_slot_policy(plan, 2, 65536, hw);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Parallel >1 requires at least 48 GiB system RAM for this low-VRAM GGUF profile.");
  // A refusal must leave the plan untouched, because the caller's plan is passed by reference and
  // is used again below.
  EXPECT_EQ(plan, original);

  hw.ram_total_bytes = 48 * kGiB;
  ASSERT_TRUE(apply_parallel_slot_policy(plan, 2, 131072, hw));
  // Starts from the original so that a field the policy should not touch is checked as well. The
  // f16 cache has to become q4_0, and the note is appended after the existing rationale with 2 x
  // 131072 = 262144.
  auto expected = original;
  expected.kv_cache = "q4_0";
  expected.kv_offload = false;
  expected.parallel_slots = 2;
  expected.ram_strategy = "Concurrent slots with quantized KV on host RAM";
  expected.rationale +=
      " Explicit Parallel 2: --ctx-size 262144 reserves 131072 tokens per request; q4_0 KV stays "
      "in system RAM to avoid P100 VRAM OOM. Throughput may decrease under contention.";
  EXPECT_EQ(json_of(plan), json_of(expected));
}

// The base is 8 x 128 = 1024 bytes for f16. f32 doubles it, q8_0 takes 17/32 (544) and the 4-bit
// types take 9/32 (288). Type names are case-sensitive: Q8_0 is not recognised and falls back to
// the f16 size.
TEST(KvCacheSize, ScalesByType) {
  struct Case {
    const char* type;
    std::uint64_t bytes;
  };
  const Case cases[] = {{"f32", 2048}, {"f16", 1024},   {"q8_0", 544}, {"q4_0", 288},
                        {"q4_1", 288}, {"iq4_nl", 288}, {"Q8_0", 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(kv_cache_f16_units(8, 128, c.type), c.bytes);
  }
  // Doubling the largest 64-bit value must saturate instead of wrapping to a small size that would
  // seem to fit.
  EXPECT_EQ(kv_cache_f16_units(2, ~0ULL, "f16"), ~0ULL);
  // Without geometry the answer is no value rather than 0, so an unknown size stays distinct from
  // an empty cache.
  EXPECT_EQ(kv_bytes_for_context(std::nullopt, 8, "f16"), std::nullopt);
  EXPECT_EQ(kv_bytes_for_context(catalog::GgufGeometry{.kv_bytes_per_token = 128}, 8, "q8_0"),
            544u);
}

// Four layers of 2 GiB of experts each around a 3 GiB trunk, 4096 KV bytes per token.
catalog::GgufGeometry four_layer_moe() {
  // The parts add up: 4 layers x 2 GiB are the 8 GiB of experts, and with the 3 GiB trunk they
  // make the 11 GiB that the split tests pass as model size.
  return {.expert_layers = {{0, 2 * kGiB}, {1, 2 * kGiB}, {2, 2 * kGiB}, {3, 2 * kGiB}},
          .layer_count = 4,
          .expert_bytes = 8 * kGiB,
          .trunk_bytes = 3 * kGiB,
          .kv_bytes_per_token = 4096};
}

// The room is 9216 - 3072 - 72 = 6072 MiB. Two expert layers need 4096 and fit, three need 6144
// and miss by the 72 MiB of KV cache, so two layers go to RAM.
TEST(MoeTensorSplit, MovesTheFirstLayersThatDoNotFit) {
  core::HardwareInfo hw = p100_workstation();
  hw.vram_free_bytes = 10 * kGiB;
  // The long context with flash attention matters here, since it makes the plan q4_0 and the split
  // sizes the KV cache from the plan's type. With another type the 72 MiB below would change.
  auto plan = plan_memory_fit(11 * kGiB, 65536, true, "balanced", hw);
  const auto before = plan;
  const auto split = plan_moe_tensor_split(plan, four_layer_moe(), 65536, hw, "single", false);
  ASSERT_TRUE(split);
  // KV: 65536 × 4096 bytes at q4_0 (9/32) = 72 MiB; room 9 GiB − 3 GiB − 72 MiB.
  EXPECT_EQ(*split, (MoeSplitPlan{.layer_count = 4,
                                  .vram_estimate_bytes = 7 * kGiB + 72 * kMiB,
                                  .headroom_bytes = 3000 * kMiB,
                                  .expert_layers_in_ram = 2}));
  // The estimate is 3072 + 4096 + 72 = 7240 MiB. Headroom is counted against the full 10240 MiB
  // free, which leaves 3000. The fit target becomes 0 because the explicit placement takes the
  // place of --fit.
  auto expected = before;
  expected.n_cpu_moe = 2;
  expected.fit_target_mib = 0;
  expected.gpu_offload = "MoE tensor split: trunk on GPU, 2 of 4 layers' experts in RAM";
  expected.ram_strategy = "trunk + hot experts in VRAM, cold experts streamed from system RAM";
  expected.rationale +=
      " MoE tensor-role split: 2 of 4 layers keep expert weights in system RAM so "
      "attention/SSM/shared experts stay on the GPU (7240 MiB VRAM estimated, 3000 MiB headroom). "
      "Explicit placement replaces --fit for this launch.";
  EXPECT_EQ(json_of(plan), json_of(expected));
  EXPECT_EQ(moe_split_log_message(*split),
            "MoE tensor-role split: 2 of 4 layers keep expert weights in system RAM; 7240 MiB "
            "VRAM estimated, 3000 MiB headroom.");
}

TEST(MoeTensorSplit, CasesTable) {
  struct Case {
    const char* name;
    std::uint64_t vram_free;
    const char* mode;
    bool cool;
    catalog::GgufGeometry geometry;
    std::optional<std::uint32_t> moved;  // none: no split result
    const char* gpu_offload;
  };
  auto dense = four_layer_moe();
  dense.expert_layers.clear();
  dense.expert_bytes = 0;
  // Cool mode allows 2560 MiB of experts, so one 2048 MiB layer stays and 3 move. At 4 GiB + 100
  // MiB the room is 3172 MiB against 3144 for trunk and KV, so the launch works with all experts
  // in RAM. At 4 GiB the room is 3072, the trunk no longer fits and no split is returned.
  const Case cases[] = {
      {"a cool split keeps at most 2560 MiB of experts", 10 * kGiB, "hybrid", true,
       four_layer_moe(), 3,
       "MoE tensor split (thermal derate): trunk on GPU, 3 of 4 layers' experts in RAM"},
      {"everything fits", 24 * kGiB, "single", false, four_layer_moe(), 0,
       "Auto-fit maximum safe layers"},
      {"every layer's experts in RAM", 4 * kGiB + 100 * kMiB, "single", false, four_layer_moe(), 4,
       "MoE tensor split: trunk on GPU, 4 of 4 layers' experts in RAM"},
      {"the trunk alone does not fit", 4 * kGiB, "single", false, four_layer_moe(), std::nullopt,
       "Auto-fit maximum safe layers"},
      {"a dense model", 10 * kGiB, "single", false, dense, std::nullopt,
       "Auto-fit maximum safe layers"},
      {"GPU mode gtx-ram", 10 * kGiB, "gtx-ram", false, four_layer_moe(), std::nullopt,
       "Auto-fit maximum safe layers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::HardwareInfo hw = p100_workstation();
    hw.vram_free_bytes = c.vram_free;
    auto plan = plan_memory_fit(11 * kGiB, 65536, true, "balanced", hw);
    const auto split = plan_moe_tensor_split(plan, c.geometry, 65536, hw, c.mode, c.cool);
    // Fatal on a mismatch, because the next check dereferences c.moved when a split exists. A
    // split that moves 0 layers still has a value, yet leaves the plan's offload text as it was.
    ASSERT_EQ(split.has_value(), c.moved.has_value());
    if (split) {
      EXPECT_EQ(split->expert_layers_in_ram, *c.moved);
    }
    EXPECT_EQ(plan.gpu_offload, c.gpu_offload);
  }
  // A geometry that could not be read arrives as an error and must give no split, the same answer
  // as for a dense model.
  auto plan = plan_memory_fit(11 * kGiB, 65536, true, "balanced", p100_workstation());
  EXPECT_FALSE(plan_moe_tensor_split(plan, fail("Invalid GGUF header"), 65536, p100_workstation(),
                                     "single", false));
}

// The prompt cache gets what is left of available RAM after the first two budget figures, limited
// by the plan's size. For the base case that is 14336 - 6656 - 6144 = 1536 MiB.
TEST(LaunchMemoryBudget, CasesTable) {
  const LaunchMemoryInputs base{.available_ram_bytes = 14 * kGiB,
                                .model_bytes = 20 * kGiB,
                                .free_vram_bytes = 15 * kGiB,
                                .vram_reserve_mib = 768,
                                .prompt_cache_mib = 2048,
                                .parallel_slots = 1};
  struct Case {
    const char* name;
    LaunchMemoryInputs inputs;
    LaunchMemoryBudget budget;
  };
  auto four_slots = base;
  four_slots.parallel_slots = 4;
  auto no_model = base;
  no_model.model_bytes = 0;
  auto plenty = base;
  plenty.available_ram_bytes = 32 * kGiB;
  auto unknown_ram = base;
  // An empty optional means the RAM reading is unknown. The result is a prompt cache of 0, not the
  // full size, while the other two figures stay as in the base case.
  unknown_ram.available_ram_bytes.reset();
  auto with_kv = base;
  with_kv.kv_bytes = 1 * kGiB;
  with_kv.accessory_bytes = 768 * kMiB;
  // Four slots raise the reserve to 12 GiB, so nothing is left and the cache is 0 instead of
  // negative. Plenty would leave 19968 MiB but stops at 2048. Known KV lowers the reserve to 5 GiB
  // and accessories add 768 MiB to the host share: 14336 - 7424 - 5120 = 1792. Without a model
  // size the cache is 0, although the subtraction alone would leave 8192.
  const Case cases[] = {
      {"room for 1536 MiB", base, {6656 * kMiB, 6 * kGiB, 1536}},
      {"four slots", four_slots, {6656 * kMiB, 12 * kGiB, 0}},
      {"no model size", no_model, {0, 6 * kGiB, 0}},
      {"never above the plan's size", plenty, {6656 * kMiB, 6 * kGiB, 2048}},
      {"available RAM unknown", unknown_ram, {6656 * kMiB, 6 * kGiB, 0}},
      {"known KV and accessories", with_kv, {7424 * kMiB, 5 * kGiB, 1792}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launch_memory_budget(c.inputs), c.budget);
  }
  EXPECT_EQ(launch_memory_note(2048, launch_memory_budget(base)),
            "Launch memory budget: optional copied prompt cache 2048 -> 1536 MiB; estimated host "
            "weights/accessories 6656 MiB, host KV/compute/OS reserve 6144 MiB. Context and slots "
            "unchanged.");
  // No note when the budget grants the full 2048 MiB, so the log mentions the prompt cache just
  // when it was cut.
  EXPECT_EQ(launch_memory_note(2048, launch_memory_budget(plenty)), std::nullopt);
}

TEST(ContextCap, SilentNoteOrError) {
  using CapAnswer = Result<std::optional<std::string>>;
  // Success with no text inside, which differs from both a note and an error.
  const CapAnswer silent{std::nullopt};
  // 131072 tokens over 2 slots are 65536 per slot. The engine may report either that share or the
  // full 131072, and both count as a match.
  EXPECT_EQ(check_context_cap(131072, 2, 65536, ""), silent);
  EXPECT_EQ(check_context_cap(131072, 2, 131072, ""), silent);
  // A lower figure is accepted when the engine's log confirms it with the capping line. The same
  // 40960 appears in the log and in the reported context, and the answer is then a note, not a
  // failure.
  EXPECT_EQ(check_context_cap(131072, 2, 40960,
                              "load\r\nsrv: slot context (65536) exceeds training context "
                              "(40960), capping\r\n"),
            CapAnswer(std::optional<std::string>(
                "Requested 131072 context tokens, but llama-server capped the model to 40960 "
                "tokens (GGUF training context). The model is usable at 40960; choose a model "
                "trained for 131072 or more tokens to use the full requested context.")));
  const std::string mismatch =
      "Unexpected llama-server context mismatch: requested 131072 tokens over 2 slot(s), so the "
      "engine should report 65536, but it reports 0. No confirmed model-training cap was logged; "
      "check the engine log and runtime process before retrying.";
  // A reported context of 0 with an empty log has nothing to explain it, so it is an error that
  // names the expected 65536.
  EXPECT_EQ(check_context_cap(131072, 2, 0, ""), CapAnswer(fail(mismatch)));
  // Fragments of the capping line are not enough. The figure 40960 is the same as in the accepted
  // case, but the log lacks the full sentence, so the check must fail.
  EXPECT_FALSE(check_context_cap(131072, 2, 40960, "slot context (65536) training context"));
}

}  // namespace
}  // namespace vellumo::engine

// The Turbo Fit preview through the window command table, and its plan steps on given facts.
#include <gtest/gtest.h>

#include <string>

#include "core/settings/path_text.h"
#include "engine/plan/memory_fit_plan.h"
#include "engine/plan/plan_units.h"
#include "engine/plan/runtime_plan_preview.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "unit/engine/command_fixture.h"

namespace vellumo::engine {
namespace {

// Tests the runtime plan preview at two levels: as a JSON command sent through the fixture, and as
// separate steps called with chosen inputs. In those steps gather_preview_facts turns a request
// and the hardware into facts, read_preview_settings takes the GPU mode and the vision flag from
// the state, and preview_plan combines request, facts and settings into a plan or an error.
// Several expectations start from plan_memory_fit on the same inputs and add only what the preview
// changes. This sentence closes the rationale, and its leading space separates it from the text
// before.
constexpr const char* kLastSentence =
    " Final optional prompt-cache budget is recomputed from available memory after model cleanup "
    "at load time.";

// A GGUF file of `size` bytes that holds only its magic; the rest is a hole.
std::filesystem::path sparse_model(const std::filesystem::path& path, std::uint64_t size) {
  testing::write_text(path, "GGUF");
  std::filesystem::resize_file(path, size);
  return path;
}

// The Nemotron 74B CPU/RAM machine limits with 12 cores, so that the preset's 8 decode
// threads differ from the plan's 12.
core::HardwareInfo nemotron_machine() {
  return {.ram_total_bytes = 64 * kGiB,
          .ram_available_bytes = 40 * kGiB,
          .vram_total_bytes = 16 * kGiB,
          .vram_free_bytes = 15 * kGiB,
          .logical_cpus = 24,
          .physical_cpus = 12,
          .backend = "CUDA"};
}

class RuntimePlanPreviewTest : public CommandFixture {
 protected:
  core::CommandAnswer preview(const nlohmann::json& args) {
    return invoke("preview_runtime_plan", args);
  }

  // Builds a small GGUF with one metadata entry and returns its path as UTF-8 text, because the
  // command takes its arguments as JSON strings.
  std::string model_file(const std::string& relative) {
    testing::GgufBuilder file;
    file.entries = {testing::gguf_u32_entry("llama.block_count", 2)};
    const auto path = root() / relative;
    testing::write_text(path, file.bytes());
    return core::path_to_utf8_lossy(path);
  }

  // A valid baseline that the tests alter one key at a time. Draft mode with 0 tokens and no draft
  // model is accepted here only because speculativeDecoding is false.
  static nlohmann::json args(const std::string& model_path) {
    return {{"modelPath", model_path},      {"context", 8192},
            {"parallelSlots", 1},           {"flashAttention", true},
            {"speculativeDecoding", false}, {"speculativeMode", "draft"},
            {"draftModelPath", ""},         {"draftTokens", 0},
            {"performanceMode", "auto"}};
  }
};

TEST_F(RuntimePlanPreviewTest, AnswersThePlanAndChangesNothing) {
  const auto answer = preview(args(model_file("models/small.gguf")));
  ASSERT_TRUE(answer) << answer.error();
  const std::string rationale = (*answer)["rationale"];
  EXPECT_TRUE(rationale.ends_with(kLastSentence)) << rationale;
  EXPECT_EQ((*answer)["parallelSlots"], 1);
  // The request named "draft", but with speculativeDecoding false the plan answers "none".
  EXPECT_EQ((*answer)["speculativeMode"], "none");
  // Two layers are checked: first that the state could be read, then that the optional inside is
  // still empty, so the preview stored no plan.
  const auto kept = state_.runtime_plan.get();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->has_value());
}

TEST_F(RuntimePlanPreviewTest, RefusalsTable) {
  // The content is the same as that of small.gguf, which the preview accepts, so the refusal rests
  // on the path alone.
  const auto mtp = model_file("models/MTP/mtp-Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf");
  const auto missing = core::path_to_utf8_lossy(root() / "models" / "absent.gguf");
  const auto model = model_file("models/small.gguf");
  // Turning decoding on makes the 0 draft tokens of the baseline count, and 0 is outside 1 to 8.
  auto draft_without_tokens = args(model);
  draft_without_tokens["speculativeDecoding"] = true;
  auto four_slots = args(model);
  four_slots["parallelSlots"] = 4;
  // The key is removed, not set to null, to reach the missing-key message.
  auto no_context = args(model);
  no_context.erase("context");
  struct Case {
    const char* name;
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {"an MTP sidecar as the model", args(mtp),
       mtp + " is an MTP auxiliary GGUF (multi-token prediction), not a standalone chat model. "
             "Download and select the main model GGUF outside the MTP/ folder. Do not load an "
             "mtp-*.gguf as the primary Hermes model."},
      {"a missing model", args(missing), "Cannot read GGUF model " + missing + ": "},
      {"draft mode without draft tokens", draft_without_tokens,
       "Draft tokens must be between 1 and 8"},
      {"four slots", four_slots, "Parallel slots 4 unsupported; choose 1, 2 or 3."},
      {"no context", no_context,
       "invalid args `context` for command `preview_runtime_plan`: command preview_runtime_plan "
       "missing required key context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = preview(c.args);
    ASSERT_FALSE(answer);
    // Only the start is compared, because the text after "Cannot read GGUF model ...: " is left
    // open by the table.
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
}

TEST_F(RuntimePlanPreviewTest, SettingsFromTheState) {
  EXPECT_EQ(read_preview_settings(state_).gpu_mode, "single");
  // The cooling flag is left at its default here, and "auto" then reads back as "cpu-ram"; the
  // next step sets the flag and "auto" is kept.
  ASSERT_TRUE(state_.vgpu_config.set({.mode = "auto"}));
  EXPECT_EQ(read_preview_settings(state_).gpu_mode, "cpu-ram");
  ASSERT_TRUE(state_.vgpu_config.set({.mode = "auto", .p100_cooling_verified = true}));
  EXPECT_EQ(read_preview_settings(state_).gpu_mode, "auto");
  // The stored mode is "auto" at this point, so reading "single" shows the fallback for a config
  // that cannot be read. The vision config is separate and still works afterwards.
  state_.vgpu_config.poison_for_testing();
  EXPECT_EQ(read_preview_settings(state_).gpu_mode, "single");
  EXPECT_FALSE(read_preview_settings(state_).external_vision);
  ASSERT_TRUE(state_.vl_config.set({.enabled = true}));
  EXPECT_TRUE(read_preview_settings(state_).external_vision);
}

TEST_F(RuntimePlanPreviewTest, NemotronCpuPresetThroughThePreviewAtItsSizeWindow) {
  struct Case {
    std::uint64_t size;
    bool applied;
  };
  // Both ends of the window belong to it: 19 GiB and 22 GiB apply, one byte outside does not.
  const Case cases[] = {
      {19 * kGiB - 1, false}, {19 * kGiB, true}, {22 * kGiB, true}, {22 * kGiB + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The name is in lower case, unlike the one in model_presets_test.cpp, so the rows that apply
    // also show that letter case does not matter.
    const auto path = sparse_model(root() / "nvidia-nemotron-3.5-bolt-74b-a9b-24gb.gguf", c.size);
    const PreviewRequest request{.model_path = path.string(),
                                 .context = 65536,
                                 .parallel_slots = 1,
                                 .flash_attention = true,
                                 .speculative = {.mode = "normal"},
                                 .performance_mode = "speed"};
    const auto facts = gather_preview_facts(request, nemotron_machine());
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(facts->model_bytes, c.size);
    const auto plan = preview_plan(request, *facts, {.gpu_mode = "cpu-ram"});
    ASSERT_TRUE(plan) << plan.error();
    // The thread count is the field that tells the rows apart. The checks below hold with and
    // without the preset; 18 batch threads are three quarters of the 24 logical processors.
    EXPECT_EQ(plan->threads, c.applied ? 8u : 12u);
    EXPECT_EQ(plan->threads_batch, 18u);
    EXPECT_EQ(plan->ubatch_size, 128u);
    EXPECT_EQ(plan->kv_cache, "q4_0");
  }
}

// A 16 GB card and 32 GiB of RAM: below the 48 GiB that parallel slots need.
PreviewFacts workstation_facts() {
  // No projector is set, so the first plans are made without local vision.
  return {.model_bytes = 9 * kGiB,
          .hardware = {.ram_total_bytes = 32 * kGiB,
                       .ram_available_bytes = 24 * kGiB,
                       .vram_total_bytes = 16 * kGiB,
                       .vram_free_bytes = 15 * kGiB,
                       .logical_cpus = 16,
                       .physical_cpus = 8,
                       .backend = "CUDA"}};
}

TEST(PreviewPlan, StepsOnGivenFacts) {
  PreviewRequest request{.model_path = "m/model.gguf",
                         .context = 65536,
                         .parallel_slots = 1,
                         .flash_attention = true,
                         .speculative = {.mode = "none"},
                         .performance_mode = "auto"};
  const auto facts = workstation_facts();
  // Fitted from the same size, context, flash attention, mode and hardware as the request, so any
  // difference from it is the preview's own work.
  const auto fitted = plan_memory_fit(facts.model_bytes, 65536, true, "auto", facts.hardware);

  const auto gtx = preview_plan(request, facts, {.gpu_mode = "gtx-ram"});
  ASSERT_TRUE(gtx) << gtx.error();
  EXPECT_EQ(gtx->gpu_offload, fitted.gpu_offload);
  EXPECT_EQ(gtx->rationale, fitted.rationale + kLastSentence);

  // "cpu-ram" replaces the GPU placement, turns the KV offload off and lowers the micro-batch to
  // 128, but the RAM strategy of the fit stays.
  const auto cpu = preview_plan(request, facts, {.gpu_mode = "cpu-ram"});
  ASSERT_TRUE(cpu) << cpu.error();
  EXPECT_EQ(cpu->gpu_offload, "CPU only");
  EXPECT_EQ(cpu->ram_strategy, fitted.ram_strategy);
  EXPECT_EQ(cpu->ubatch_size, 128u);
  EXPECT_FALSE(cpu->kv_offload);

  const auto external =
      preview_plan(request, facts, {.gpu_mode = "single", .external_vision = true});
  ASSERT_TRUE(external);
  // The order matters: the vision note goes after the fitted rationale and before the closing
  // sentence.
  EXPECT_EQ(external->rationale,
            fitted.rationale +
                " External Vision provider enabled; local projector will not consume VRAM." +
                kLastSentence);

  auto with_projector = facts;
  // The field holds either an optional path or an error, hence the explicit optional around the
  // path.
  with_projector.vision_projector = std::optional(std::filesystem::path("m/mmproj.gguf"));
  const auto local = preview_plan(request, with_projector, {.gpu_mode = "single"});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->vision_projector, "m/mmproj.gguf");
  EXPECT_EQ(local->vision_placement, "GTX 1650 if safe; otherwise CPU RAM");

  // Gathering can record a projector error in the facts without failing; preview_plan returns it
  // once the local projector is needed.
  auto broken_projector = facts;
  broken_projector.vision_projector = fail("Vision projector is incomplete: m/mmproj.gguf");
  const auto broken = preview_plan(request, broken_projector, {.gpu_mode = "single"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Vision projector is incomplete: m/mmproj.gguf");
  // With external vision the local projector is not used, so the same stored error does not stop
  // the plan.
  EXPECT_TRUE(
      preview_plan(request, broken_projector, {.gpu_mode = "single", .external_vision = true}));

  // Now two things are wrong: 2 slots with 32 GiB of RAM, below the required 48, and the broken
  // projector. The slot message comes back, so that check runs before the projector error is
  // looked at.
  request.parallel_slots = 2;
  const auto refused = preview_plan(request, broken_projector, {.gpu_mode = "single"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Parallel >1 requires at least 48 GiB system RAM for this low-VRAM GGUF profile.");
}

}  // namespace
}  // namespace vellumo::engine

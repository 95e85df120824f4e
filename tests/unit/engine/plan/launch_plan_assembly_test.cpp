// The second stage of the launch plan: where a vision projector is placed, the placement note of
// the pinned models, the measured Qwen4 KV profile, and the flags the engine launch reads.
#include "engine/plan/launch_plan_assembly.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "engine/gpu_placement/gpu_launch_profile.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "unit/engine/plan/plan_machines.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;

// The UUID and the 15000 free come back in the telemetry row and in free_vram of the placement
// test; keep the three in step so that both planning stages see the same card.
const GpuMemoryRow kP100{"GPU-p100", "Tesla P100-PCIE-16GB", 16384, 15000};

// Temperature and total memory are fixed for each row, so cases differ by UUID, name and free
// memory.
gpu::GpuTelemetry row(std::string uuid, std::string name, std::uint64_t free_mib) {
  return {.uuid = std::move(uuid),
          .name = std::move(name),
          .temp_c = 40,
          .memory_total_mib = 16384,
          .memory_free_mib = free_mib};
}

// The name doubles as the generated test name, so it must be unique and use just letters, digits
// and underscores, as GoogleTest demands.
struct PlacementCase {
  const char* name;
  const char* model_file;
  bool gtx_free;  // a GTX 1650 with room beside the P100
  std::string placement;
  bool on_secondary;
  std::vector<std::string> placement_notes;  // the "verified_mtp_placement" entries
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Failures then show the case name instead of a dump of the struct.
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface is added beside the temp-directory fixture because TestWithParam would bring
// in a second testing::Test base.
class ProjectorPlacementTest : public vellumo::testing::TempAppDataTest,
                               public ::testing::WithParamInterface<PlacementCase> {};

// Runs the two stages in their required order on the same state and inputs: the first returns the
// plan, the second changes it in place. The results are then read from the plan and from the
// inference log.
TEST_P(ProjectorPlacementTest, PlacesTheProjectorAndNotesPinnedModels) {
  const auto& c = GetParam();
  const auto model = root() / c.model_file;
  const auto projector = root() / "mmproj-test.gguf";
  // Four bytes are enough of a model file here, since the size for planning is passed as
  // model_bytes. The temporary stream closes at the end of the statement, so the file is complete
  // before planning starts.
  std::ofstream(model, std::ios::binary) << "GGUF";
  std::ofstream(projector, std::ios::binary) << std::string(4096, 'p');
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  const PlanAssemblyInputs inputs{
      .model_path = model,
      .model_bytes = 4 * kGiB,
      .context = 8192,
      .parallel_slots = 1,
      .performance_mode = "auto",
      .gpu_profile = "single",
      .launch_profile = resolve_gpu_launch_profile("single", std::vector{kP100}).value(),
      .vision_projector = projector,
      .hardware = p100_workstation(),
      .ram_available = 48 * kGiB,
      .free_vram = 15000ULL << 20};
  // The second card appears in this list and nowhere in the inputs, whose hardware and launch
  // profile are the same for all cases. Telemetry is therefore what makes a secondary placement
  // possible.
  std::vector<gpu::GpuTelemetry> telemetry{row("GPU-p100", "Tesla P100-PCIE-16GB", 15000)};
  if (c.gtx_free) {
    telemetry.push_back(row("GPU-gtx", "NVIDIA GeForce GTX 1650", 3500));
  }
  auto plan = assemble_plan_first_stage(state, inputs);
  // Must be fatal, because the plan is dereferenced from here on.
  ASSERT_TRUE(plan) << plan.error();

  ASSERT_TRUE(assemble_plan_second_stage(state, inputs, *plan, telemetry));

  EXPECT_EQ(plan->plan.vision_placement, c.placement);
  EXPECT_EQ(plan->projector_device.has_value(), c.on_secondary);
  if (c.on_secondary) {
    // The model's GPU comes first and the projector's second, matching CUDA0 and CUDA1 in the
    // placement text.
    EXPECT_EQ(*plan->projector_device,
              (std::pair<std::string, std::string>{"GPU-p100", "GPU-gtx"}));
  }
  EXPECT_EQ(plan->pinned, !c.placement_notes.empty());
  EXPECT_EQ(plan->plan.prompt_cache_reuse_tokens, 0u);
  std::vector<std::string> notes;
  // Other stages may log as well, so entries are filtered by stage. Comparing the whole vector
  // also catches a note that is written twice, or one written for an unpinned model.
  for (const auto& entry : state.inference_log.get().value().copy_entries()) {
    if (entry.stage == "verified_mtp_placement") {
      notes.push_back(entry.message);
    }
  }
  EXPECT_EQ(notes, c.placement_notes);
}

// The first two cases share a model and differ in the free GTX, which decides between CUDA1 and
// the CPU fallback. Both pinned cases keep that GTX free, so they show that pinning wins over an
// available card.
INSTANTIATE_TEST_SUITE_P(
    Models, ProjectorPlacementTest,
    ::testing::Values(
        PlacementCase{"unpinned_with_a_free_gtx",
                      "some-model.gguf",
                      true,
                      "GTX 1650 (CUDA1) · P100 model (CUDA0)",
                      true,
                      {}},
        PlacementCase{"unpinned_without_a_secondary",
                      "some-model.gguf",
                      false,
                      "CPU RAM · safe secondary-GPU fallback",
                      false,
                      {}},
        PlacementCase{"pinned_talvo_stays_on_the_cpu",
                      "Talvo-v2-Q4_K_M.gguf",
                      true,
                      "CPU RAM (verified CPU vision)",
                      false,
                      {"Talvo-v2 Q4: normal decode (MTP off), vision CPU; GTX 1650 reserved for "
                       "Decision/other work."}},
        PlacementCase{"pinned_qwen4_base_stays_on_the_cpu",
                      "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf",
                      true,
                      "CPU RAM (verified CPU vision)",
                      false,
                      {"Qwen4 base: normal decode (MTP off), vision CPU; GTX 1650 reserved for "
                       "Decision/other work."}}),
    [](const auto& test_param) { return std::string(test_param.param.name); });

// The leading space belongs to the text, because the sentence is appended to an existing
// rationale. The test searches for it with find, so its position is left open.
constexpr const char* kFlashSentence =
    " Qwen4 verified Flash Attention + Q8 KV profile; 64K, GPU MTP draft 3, CPU vision.";

// One launch of the flash profile's table: every condition holds but the one a case changes.
struct FlashProfileCase {
  const char* name;
  const char* model_file = "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
  bool flash_attention = true;
  bool sidecar_on_gpu = true;  // place_mtp_sidecar reserved the secondary GPU
  std::uint32_t context = 65536;
  bool moe_split = false;
  std::uint8_t launch_mode_override = 0;
  const char* performance_mode = "auto";
  // Expected result. It defaults to false, so a new case that breaks one condition needs no entry
  // for it.
  bool selected = false;
};

void PrintTo(const FlashProfileCase& c, std::ostream* out) { *out << c.name; }

class Qwen4FlashProfileTest : public vellumo::testing::TempAppDataTest,
                              public ::testing::WithParamInterface<FlashProfileCase> {};

// Three signs must agree: the rationale sentence, the q8_0 cache and one log entry. If the profile
// is not selected, all three must be absent or unchanged.
TEST_P(Qwen4FlashProfileTest, SelectsTheQ8CacheOnlyForTheMeasuredLaunch) {
  const auto& c = GetParam();
  const auto model = root() / c.model_file;
  std::ofstream(model, std::ios::binary) << "GGUF";
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  const PlanAssemblyInputs inputs{.model_path = model,
                                  .model_bytes = 20 * kGiB,
                                  .context = c.context,
                                  .parallel_slots = 1,
                                  .flash_attention = c.flash_attention,
                                  .performance_mode = c.performance_mode,
                                  .gpu_profile = "single",
                                  .launch_profile = p100_single_profile(),
                                  .hardware = p100_workstation(),
                                  .ram_available = 48 * kGiB,
                                  .free_vram = 15884ULL << 20,
                                  .launch_mode_override = c.launch_mode_override,
                                  .request_id = "req-4"};
  auto plan = assemble_plan_first_stage(state, inputs);
  ASSERT_TRUE(plan) << plan.error();
  // The flags are set between the stages because the second stage reads them from the plan.
  // moe_split is overwritten in each case, while draft_device is written just for a sidecar on the
  // GPU and otherwise keeps what the first stage left.
  plan->moe_split = c.moe_split;
  if (c.sidecar_on_gpu) {
    plan->draft_device = std::pair<std::string, std::string>{"GPU-p100", "GPU-gtx"};
  }
  // Taken after the first stage, so the unselected cases can prove that the second stage left the
  // cache type alone, whatever type it was.
  const auto kv_before = plan->plan.kv_cache;

  ASSERT_TRUE(assemble_plan_second_stage(state, inputs, *plan));

  std::vector<std::string> selected;
  for (const auto& entry : state.inference_log.get().value().copy_entries()) {
    if (entry.stage == "qwen4_flash_q8_profile") {
      selected.push_back(entry.message);
    }
  }
  const bool noted = plan->plan.rationale.find(kFlashSentence) != std::string::npos;
  EXPECT_EQ(noted, c.selected);
  if (c.selected) {
    EXPECT_EQ(plan->plan.kv_cache, "q8_0");
    EXPECT_EQ(selected,
              std::vector<std::string>{"Measured 64K Qwen4 Flash Attention + Q8 KV profile "
                                       "selected."});
  } else {
    EXPECT_EQ(plan->plan.kv_cache, kv_before);
    EXPECT_TRUE(selected.empty());
  }
}

// Apart from the first, each case changes one field from the defaults, so a failure points at a
// single condition. For example, context_32k differs from the measured launch just in 32768
// against 65536. A new condition in the planner needs a field and a case here.
INSTANTIATE_TEST_SUITE_P(
    Launches, Qwen4FlashProfileTest,
    ::testing::Values(FlashProfileCase{.name = "measured_launch", .selected = true},
                      FlashProfileCase{.name = "talvo_model", .model_file = "Talvo-v2-Q4_K_M.gguf"},
                      FlashProfileCase{.name = "flash_attention_off", .flash_attention = false},
                      FlashProfileCase{.name = "sidecar_on_the_cpu", .sidecar_on_gpu = false},
                      FlashProfileCase{.name = "context_32k", .context = 32768},
                      FlashProfileCase{.name = "moe_split", .moe_split = true},
                      FlashProfileCase{.name = "thermal_override", .launch_mode_override = 1},
                      FlashProfileCase{.name = "speed_mode", .performance_mode = "speed"}),
    [](const auto& test_param) { return std::string(test_param.param.name); });

}  // namespace
}  // namespace vellumo::engine

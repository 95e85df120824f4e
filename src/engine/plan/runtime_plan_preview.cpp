/*
 * Works out the launch plan for a model and answers it as JSON without launching it. The command
 * decodes its arguments on the coroutine, then moves to the blocking pool, where files and
 * hardware are read first, the settings next, and the plan is built last from those values. The
 * plan steps edit one RuntimePlan in turn and later ones may overwrite earlier ones, so their
 * order is part of the result. Expected failures travel as Result errors; exceptions become an
 * error text in the command.
 */
#include "engine/plan/runtime_plan_preview.h"

#include <exception>

#include "base/blocking_call.h"
#include "base/json_strict.h"
#include "core/settings/path_text.h"
#include "engine/gpu_placement/gpu_mode_plan.h"
#include "engine/model_files/gguf_model_check.h"
#include "engine/model_files/mtp_model_files.h"
#include "engine/model_files/vision_projector.h"
#include "engine/plan/memory_fit_plan.h"
#include "engine/plan/moe_tensor_split.h"
#include "engine/plan/parallel_slots.h"
#include "engine/plan/runtime_plan_json.h"
#include "gpu/hardware_inventory.h"

namespace vellumo::engine {

namespace {

constexpr const char* kCommand = "preview_runtime_plan";

// Binds the command name and the JSON reader for T, so the reads below name just a key and a type.
template <class T>
Result<T> argument(const nlohmann::json& args, const char* key) {
  return core::command_argument(args, kCommand, key, json_as<T>);
}

}  // namespace

Result<PreviewRequest> read_preview_request(const nlohmann::json& args) {
  // Each key in the order the window lists them; the first refusal is the answer.
  auto model_path = argument<std::string>(args, "modelPath");
  if (!model_path) {
    return fail(model_path.error());
  }
  auto context = argument<std::uint32_t>(args, "context");
  if (!context) {
    return fail(context.error());
  }
  auto slots = argument<std::uint32_t>(args, "parallelSlots");
  if (!slots) {
    return fail(slots.error());
  }
  auto flash = argument<bool>(args, "flashAttention");
  if (!flash) {
    return fail(flash.error());
  }
  auto speculative = argument<bool>(args, "speculativeDecoding");
  if (!speculative) {
    return fail(speculative.error());
  }
  auto mode = argument<std::string>(args, "speculativeMode");
  if (!mode) {
    return fail(mode.error());
  }
  auto draft = argument<std::string>(args, "draftModelPath");
  if (!draft) {
    return fail(draft.error());
  }
  auto tokens = argument<std::uint32_t>(args, "draftTokens");
  if (!tokens) {
    return fail(tokens.error());
  }
  auto performance = argument<std::string>(args, "performanceMode");
  if (!performance) {
    return fail(performance.error());
  }
  return PreviewRequest{.model_path = std::move(*model_path),
                        .context = *context,
                        .parallel_slots = *slots,
                        .flash_attention = *flash,
                        .speculative = {.enabled = *speculative,
                                        .mode = std::move(*mode),
                                        .draft_model_path = std::move(*draft),
                                        .draft_tokens = *tokens},
                        .performance_mode = std::move(*performance)};
}

// The three locks are taken one after another, so the values need not come from the same moment.
PreviewSettings read_preview_settings(core::RuntimeState& state) {
  PreviewSettings settings;
  // Unverified cooling turns "auto" into "cpu-ram" here, which makes preview_plan() take the CPU
  // branch and skip the tensor split. Other modes pass through unchanged.
  const auto mode = state.vgpu_config.read([](const gpu::VgpuConfig& config) {
    return config.mode == "auto" && !config.p100_cooling_verified ? std::string("cpu-ram")
                                                                  : config.mode;
  });
  settings.gpu_mode = mode ? *mode : "single";
  settings.cool_split =
      state.thermal.read([](const gpu::ThermalState& thermal) { return thermal.cool_split_active; })
          .value_or(false);
  settings.external_vision =
      state.vl_config.read([](const chat::VlConfig& config) { return config.enabled; })
          .value_or(false);
  return settings;
}

Result<PreviewFacts> gather_preview_facts(const PreviewRequest& request,
                                          core::HardwareInfo hardware) {
  const auto model = core::path_from_utf8(request.model_path);
  // An MTP file picked as the main model gets its own warning, before the general model-file check
  // can answer.
  if (is_mtp_model_file(model)) {
    return fail(*mtp_file_warning(core::path_from_utf8(request.model_path)));
  }
  const auto bytes = validate_gguf_model(model);
  if (!bytes) {
    return fail(bytes.error());
  }
  PreviewFacts facts{.model_bytes = *bytes, .hardware = std::move(hardware)};
  auto draft = validate_draft_settings(model, request.speculative);
  if (!draft) {
    return fail(draft.error());
  }
  facts.draft = std::move(*draft);
  // This result and the next are stored with their errors inside, so a failed read of either does
  // not end the gathering. The geometry goes on to the tensor split step as it is.
  facts.geometry = catalog::read_gguf_geometry(model);
  facts.vision_projector = match_vision_projector(model);
  return facts;
}

Result<RuntimePlan> preview_plan(const PreviewRequest& request, const PreviewFacts& facts,
                                 const PreviewSettings& settings) {
  const auto model = core::path_from_utf8(request.model_path);
  auto plan = plan_memory_fit(facts.model_bytes, request.context, request.flash_attention,
                              request.performance_mode, facts.hardware);
  // Sets both speculative fields whatever they held, so it has to run before the draft is written.
  // With mode "draft" it may first set "ngram-simple"; speculative_spec_type() then replaces that
  // with "draft-simple", and apply_auto_acceleration() leaves it alone. With the first two
  // swapped, the draft's mode would be lost.
  apply_ngram_auto_policy(plan, request.speculative.enabled, request.context, facts.model_bytes);
  speculative_spec_type(plan, facts.draft);
  if (settings.gpu_mode == "cpu-ram") {
    apply_preview_cpu_ram_plan(plan, {model, facts.model_bytes, request.context, facts.hardware});
  }
  // Takes the settled mode, because the tested n-gram profile is accepted just under "cpu-ram",
  // including an "auto" that was turned into it.
  apply_auto_acceleration(plan, request.speculative, model, facts.model_bytes, request.context,
                          settings.gpu_mode, facts.hardware);
  if (settings.gpu_mode != "cpu-ram") {
    plan_moe_tensor_split(plan, facts.geometry, request.context, facts.hardware, settings.gpu_mode,
                          settings.cool_split);
  }
  // The context is per slot: 65536 with 3 slots makes 196608 tokens and fits the cap, while 131072
  // with 3 makes 393216 and is refused. No later step here changes the slot count or the KV cache.
  if (auto slots =
          apply_parallel_slot_policy(plan, request.parallel_slots, request.context, facts.hardware);
      !slots) {
    return fail(slots.error());
  }
  if (settings.external_vision) {
    plan.rationale += " External Vision provider enabled; local projector will not consume VRAM.";
  } else if (!facts.vision_projector) {
    // Three outcomes are told apart: an error in the Result, an empty optional for no match, and a
    // path, hence the double dereference below. No match adds nothing to the plan.
    return fail(facts.vision_projector.error());
  } else if (*facts.vision_projector) {
    plan.vision_projector = core::path_to_utf8_lossy(**facts.vision_projector);
    plan.vision_placement = "GTX 1650 if safe; otherwise CPU RAM";
    plan.rationale +=
        " Matching local Vision GGUF detected; projector can be placed on a separate GPU.";
  }
  plan.rationale +=
      " Final optional prompt-cache budget is recomputed from available memory after model "
      "cleanup at load time.";
  return plan;
}

boost::asio::awaitable<core::CommandAnswer> preview_runtime_plan(core::CommandContext& context,
                                                                 nlohmann::json args) {
  // Bad arguments are answered here, before work is queued on the pool.
  auto request = read_preview_request(args);
  if (!request) {
    co_return fail(request.error());
  }
  core::RuntimeState& state = context.state;
  // The lambda borrows the request and the state by reference, which holds because this
  // coroutine's frame lives on while it waits. Errors the lambda returns keep their own text; the
  // prefix below is for exceptions.
  try {
    // The answer is made on the pool too: a small value keeps the coroutine frames small.
    co_return co_await run_blocking(
        context.runtime.blocking_executor(), [&]() -> core::CommandAnswer {
          auto facts = gather_preview_facts(*request, gpu::query_gpu_inventory());
          if (!facts) {
            return fail(facts.error());
          }
          // The settings are read after the slow file and hardware reads, so a change made in the
          // meantime still counts.
          const auto plan = preview_plan(*request, *facts, read_preview_settings(state));
          if (!plan) {
            return fail(plan.error());
          }
          return runtime_plan_json(*plan);
        });
  } catch (const std::exception& e) {
    co_return fail(std::string("Turbo Fit preview failed: ") + e.what());
  } catch (...) {
    co_return fail("Turbo Fit preview failed: unknown exception");
  }
}

}  // namespace vellumo::engine

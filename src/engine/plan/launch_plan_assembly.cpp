/*
 * Builds a model load's plan by passing one AssembledPlan through small helpers, each of which
 * edits it and reads what earlier ones left there. The first stage makes the base plan and settles
 * how the model is split; the second settles slots, accessories, total context, VRAM reserve and
 * prompt cache. Between the two the caller fills in draft_device, which the placement note and the
 * Q8 profile test. Only finish_assembled_plan stores the runtime plan, so an error from either
 * stage leaves the stored plan as it was, though the first stage may already have cleared the
 * shared cool-split flag.
 */
#include "engine/plan/launch_plan_assembly.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "catalog/gguf_geometry.h"
#include "catalog/gguf_moe_metadata.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/gpu_placement/accessory_gpu.h"
#include "engine/gpu_placement/gpu_mode_plan.h"
#include "engine/model_files/pinned_model_files.h"
#include "engine/plan/kv_cache_size.h"
#include "engine/plan/launch_memory_budget.h"
#include "engine/plan/memory_fit_plan.h"
#include "engine/plan/model_presets.h"
#include "engine/plan/moe_tensor_split.h"
#include "engine/plan/nemotron_opt_in_files.h"
#include "engine/plan/parallel_slots.h"

namespace vellumo::engine {

namespace {

void log_info(core::RuntimeState& state, const std::string& request_id, std::string stage,
              std::string message) {
  core::push_inference_event(state, core::InferenceLogEntry(request_id, core::LogLevel::info,
                                                            std::move(stage), std::move(message)));
}

// Later steps test the two flags set here, not the mode string. Any mode other than these two
// leaves both flags false and the plan as the memory fit and speculative policies made it.
void apply_profile_changes(const PlanAssemblyInputs& in, AssembledPlan& out) {
  out.cpu_ram = in.gpu_profile == "cpu-ram";
  out.gtx_ram = in.gpu_profile == "gtx-ram";
  if (out.cpu_ram) {
    apply_cpu_ram_plan(out.plan, {in.model_path, in.model_bytes, in.context, in.hardware});
  } else if (out.gtx_ram) {
    apply_gtx_ram_plan(out.plan);
  }
}

// Keyed on the launch profile's own profile name, not on in.gpu_profile. A load without a hybrid
// profile is a success that changes nothing, so only a real hybrid failure ends the first stage.
Result<void> apply_hybrid_split(const PlanAssemblyInputs& in, AssembledPlan& out) {
  if (!in.launch_profile || in.launch_profile->profile != "hybrid") {
    return {};
  }
  // Only the verdict is recorded here; the first stage acts on it after the MoE split. The slot
  // count is the requested one, because the slot policy does not run until the second stage.
  out.nemotron_split =
      verified_nemotron_split_on({.launch_mode_override = in.launch_mode_override,
                                  .cool_split_at_start = in.cool_split_at_start,
                                  .vision_projector = in.vision_projector.has_value(),
                                  .model_path = in.model_path,
                                  .model_bytes = in.model_bytes,
                                  .context = in.context,
                                  .slots = in.parallel_slots,
                                  .profile = in.launch_profile});
  return apply_hybrid_plan(out.plan, in.context, in.model_bytes, in.hardware);
}

// Decides whether the cool variant of the MoE split is wanted, plans the split with that choice,
// and brings the shared cool-split flag back in line when no split came of it.
void apply_moe_split(core::RuntimeState& state, const PlanAssemblyInputs& in, AssembledPlan& out) {
  // Both RAM modes have already had their own plan changes, so no tensor split is laid over them
  // and the shared flag is left alone.
  if (out.cpu_ram || out.gtx_ram) {
    return;
  }
  // Override 0 follows the shared thermal flag, 2 forces cool off, and any other value forces it
  // on. For example, override 1 gives a cool split even while the flag is false. A failed read of
  // the thermal state counts as not cool.
  const bool cool =
      in.launch_mode_override != 0
          ? in.launch_mode_override != 2
          : state.thermal.read([](const gpu::ThermalState& t) { return t.cool_split_active; })
                .value_or(false);
  const auto split = plan_moe_tensor_split(out.plan, catalog::read_gguf_geometry(in.model_path),
                                           in.context, in.hardware, in.gpu_profile, cool);
  // A split that keeps no expert layers in RAM counts as no split. moe_split takes the value of
  // cool, so a split planned with cool false is still logged but leaves moe_split false, and the
  // later tests of that flag treat the load as having no cool split.
  if (split && split->expert_layers_in_ram != 0) {
    out.moe_split = cool;
    log_info(state, in.request_id, "moe_tensor_split", moe_split_log_message(*split));
  }
  // Cool was asked for but nothing was split. Clearing the flag now, instead of waiting for
  // finish_assembled_plan, keeps it from staying set if a later step fails.
  if (cool && !out.moe_split) {
    (void)state.thermal.write([](gpu::ThermalState& t) { t.cool_split_active = false; });
  }
}

// Changes nothing in the plan. A read error gives a warning, a declared expert count gives an info
// entry, and a file that declares none is passed over silently. The batch sizes logged are those
// at this moment; a later prefill admission can still raise them.
void log_moe_metadata(core::RuntimeState& state, const PlanAssemblyInputs& in,
                      const RuntimePlan& plan) {
  const auto experts = catalog::read_gguf_moe_metadata(in.model_path);
  if (!experts) {
    core::push_inference_event(
        state, core::InferenceLogEntry::warning(
                   in.request_id, "moe_cache_policy",
                   fmt::format("Could not confirm GGUF MoE metadata ({}); using standard safe "
                               "offload.",
                               experts.error())));
  } else if (*experts) {
    log_info(state, in.request_id, "moe_cache_policy",
             fmt::format("GGUF declares {} experts; the experimental MoE expert cache stays "
                         "disabled (llama.cpp --cpu-moe conflicts with --fit on; GPU auto-fit "
                         "stays authoritative (0.4.23 OOM regression)). Prefill {}/{}.",
                         **experts, plan.batch_size, plan.ubatch_size));
  }
}

void apply_nemotron_eager(core::RuntimeState& state, const PlanAssemblyInputs& in,
                          AssembledPlan& out) {
  // The slot count and n_cpu_moe come from the plan and not from the inputs, so this has to run
  // after the slot policy and the split steps. The tuning settings are loaded again at each call.
  out.nemotron_eager = nemotron74b_profile_applies(
      in.model_path, in.model_bytes, in.context, out.plan.parallel_slots, in.gpu_profile,
      out.plan.n_cpu_moe, in.ram_available, load_nemotron_expert_tuning());
  if (out.nemotron_eager) {
    out.plan.rationale += kNemotronExpertTuningSentence;
    log_info(state, in.request_id, "moe_memory_tuning", kNemotronExpertTuningLog);
  }
}

// The placement note of a pinned model: its MTP sidecar on the secondary GPU when
// place_mtp_sidecar reserved one.
void note_pinned_placement(core::RuntimeState& state, const PlanAssemblyInputs& in,
                           AssembledPlan& out) {
  // The bare file name alone decides, by exact comparison: the same file in another folder is
  // still pinned, a renamed one is not.
  const auto name = core::path_to_utf8_lossy(in.model_path.filename());
  // Both flags are set before the early return because apply_qwen4_flash_profile and apply_vision
  // read them afterwards, also for models that are not pinned.
  out.qwen4_base = name == kQwen4BaseFile;
  out.pinned = out.qwen4_base || name == kTalvoV2File;
  if (!out.pinned) {
    return;
  }
  const char* label = name == kTalvoV2File ? "Talvo-v2 Q4" : "Qwen4 base";
  // The note describes a placement already decided and moves nothing. An assigned draft device is
  // tested first and wins whatever the speculative mode; "draft-mtp" without a device gives the
  // CPU fallback text, and everything else the normal-decode text.
  const auto note =
      out.draft_device ? fmt::format(
                             "{}: main model P100, MTP sidecar GTX 1650 (CUDA1), vision "
                             "CPU.",
                             label)
      : out.plan.speculative_mode == "draft-mtp"
          ? fmt::format(
                "{}: MTP requested but secondary GPU admission/lease unavailable; draft "
                "CPU fallback, vision CPU.",
                label)
          : fmt::format(
                "{}: normal decode (MTP off), vision CPU; GTX 1650 reserved for "
                "Decision/other work.",
                label);
  out.plan.rationale += " " + note;
  log_info(state, in.request_id, "verified_mtp_placement", note);
}

// The measured 64K profile of the base Qwen4 model with its MTP sidecar on the secondary GPU:
// a Q8 KV cache.
void apply_qwen4_flash_profile(core::RuntimeState& state, const PlanAssemblyInputs& in,
                               AssembledPlan& out) {
  // One unmet condition leaves the KV type chosen earlier: a 32768-token load of the same file,
  // for instance, is not changed. qwen4_base is set by note_pinned_placement, which must therefore
  // run first.
  if (!out.qwen4_base || !in.flash_attention || !out.draft_device || in.context != 65536 ||
      out.moe_split || in.launch_mode_override != 0 || in.performance_mode != "auto") {
    return;
  }
  // apply_memory_budget sizes the KV cache from this type, so the change has to come before the
  // budget.
  out.plan.kv_cache = "q8_0";
  out.plan.rationale +=
      " Qwen4 verified Flash Attention + Q8 KV profile; 64K, GPU MTP draft 3, CPU vision.";
  log_info(state, in.request_id, "qwen4_flash_q8_profile",
           "Measured 64K Qwen4 Flash Attention + Q8 KV profile selected.");
}

// The caller must have checked that in.vision_projector holds a path, since it is dereferenced
// here without a test.
void apply_vision(const PlanAssemblyInputs& in, AssembledPlan& out,
                  std::span<const gpu::GpuTelemetry> telemetry) {
  auto& plan = out.plan;
  // A pinned model skips the GPU choice, so projector_device stays empty and the placement below
  // reads as CPU.
  if (!out.pinned) {
    std::error_code error;
    const auto size = std::filesystem::file_size(*in.vision_projector, error);
    // A projector whose size cannot be read does not fail the load; the picker is told that the
    // size is unknown.
    out.projector_device = pick_accessory_gpu_pair_sized(
        in.launch_profile, telemetry, error ? std::nullopt : std::optional(size));
  }
  plan.prompt_cache_reuse_tokens = 0;
  plan.rationale +=
      " Multimodal mmproj disables llama.cpp chunk cache-reuse; ordinary KV prefix caching "
      "remains enabled.";
  // Only the file name goes into the plan, without its folder.
  plan.vision_projector = core::path_to_utf8_lossy(in.vision_projector->filename());
  plan.vision_placement = out.projector_device ? "GTX 1650 (CUDA1) · P100 model (CUDA0)"
                          : out.pinned         ? "CPU RAM (verified CPU vision)"
                                               : "CPU RAM · safe secondary-GPU fallback";
  plan.rationale +=
      " Local Vision projector is enabled; language-model weights remain on the selected "
      "primary GPU.";
}

// An unset variable gives nullopt, while one set to an empty value gives an empty string. The
// value is copied, so the result does not depend on the environment's own storage.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void apply_qwen36(core::RuntimeState& state, const PlanAssemblyInputs& in, AssembledPlan& out) {
  // The second stage comes here only for a load without a vision projector, so a projector rules
  // this preset out.
  out.qwen36 = apply_qwen36_p100_preset(out.plan, in.model_path, in.model_bytes, in.context,
                                        in.gpu_profile, in.hardware);
  if (!out.qwen36) {
    return;
  }
  // The cache size from the environment is tried only once the preset has applied. The log call
  // receives both whether a value was given and whether it was accepted, which keeps "not asked"
  // apart from "refused".
  const auto request = env_value("VELLUMO_QWEN36_CACHE_MIB");
  const bool accepted =
      apply_qwen36_cache_trial(out.plan, request, in.hardware.ram_available_bytes);
  log_info(state, in.request_id, "qwen36_memory_profile",
           qwen36_memory_profile_log(out.plan, request.has_value(), accepted));
}

std::uint64_t vram_reserve_mib(const PlanAssemblyInputs& in, const RuntimePlan& plan) {
  if (in.launch_profile && in.launch_profile->fit_targets) {
    const auto& targets = *in.launch_profile->fit_targets;
    // The first entry of the comma-separated list is used; without a comma, find gives npos and
    // the whole text is taken.
    const auto first = targets.substr(0, targets.find(','));
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), value);
    // The entry must be digits from end to end. "768,1024" gives 768, while "768MiB", an empty
    // entry or a number too large for 64 bits falls back to the plan's fit target.
    if (error == std::errc{} && end == first.data() + first.size() && !first.empty()) {
      return value;
    }
  }
  return plan.fit_target_mib;
}

// Adjusts only the prompt cache, from what the rest of the load needs. It reads out.total_context
// and out.vram_reserve_mib, so both must be set before the call.
void apply_memory_budget(core::RuntimeState& state, const PlanAssemblyInputs& in,
                         AssembledPlan& out) {
  auto& plan = out.plan;
  std::uint64_t accessories = in.draft ? in.draft->draft_bytes : 0;
  if (in.vision_projector) {
    std::error_code error;
    const auto size = std::filesystem::file_size(*in.vision_projector, error);
    // A projector whose size cannot be read adds nothing. With a 500 MiB draft and a readable 900
    // MiB projector the accessories come to 1400 MiB.
    accessories += error ? 0 : size;
  }
  const auto geometry = catalog::read_gguf_geometry(in.model_path);
  // The KV size is worked out for the total context, not for one slot's, and an unreadable
  // geometry is passed on as none. Free VRAM counts as 0 for a "CPU only" plan, whatever the card
  // has free.
  const auto budget = launch_memory_budget(
      {.available_ram_bytes = in.ram_available,
       .kv_bytes = kv_bytes_for_context(geometry ? std::optional(*geometry) : std::nullopt,
                                        out.total_context, plan.kv_cache),
       .model_bytes = in.model_bytes,
       .accessory_bytes = accessories,
       .free_vram_bytes = plan.gpu_offload == "CPU only" ? 0 : in.free_vram,
       .vram_reserve_mib = out.vram_reserve_mib,
       .prompt_cache_mib = plan.prompt_cache_ram_mib,
       .parallel_slots = plan.parallel_slots});
  // No note means the plan keeps its prompt cache as it is and nothing is logged, even though a
  // budget was computed.
  if (const auto note = launch_memory_note(plan.prompt_cache_ram_mib, budget)) {
    plan.prompt_cache_ram_mib = budget.prompt_cache_mib;
    plan.rationale += " " + *note;
    log_info(state, in.request_id, "memory_budget", *note);
  }
}

}  // namespace

Result<AssembledPlan> assemble_plan_first_stage(core::RuntimeState& state,
                                                const PlanAssemblyInputs& in) {
  AssembledPlan out;
  out.plan = plan_memory_fit(in.model_bytes, in.context, in.flash_attention, in.performance_mode,
                             in.hardware);
  apply_ngram_auto_policy(out.plan, in.speculative.enabled, in.context, in.model_bytes);
  speculative_spec_type(out.plan, in.draft);
  apply_profile_changes(in, out);
  apply_auto_acceleration(out.plan, in.speculative, in.model_path, in.model_bytes, in.context,
                          in.gpu_profile, in.hardware);
  // The only step of this stage that can return an error; it ends the stage before the MoE split
  // can touch the shared thermal state.
  if (auto hybrid = apply_hybrid_split(in, out); !hybrid) {
    return fail(hybrid.error());
  }
  apply_moe_split(state, in, out);
  // Runs after the MoE split, so where both write the same setting the verified split's value
  // stands.
  if (out.nemotron_split) {
    apply_verified_nemotron_split(out.plan, in.parallel_slots);
  }
  // Checked last, against the plan as all the steps left it, and only when speculation was asked
  // for.
  if (in.speculative.enabled && !out.plan.speculative_decoding) {
    log_info(state, in.request_id, "speculative_optimization",
             "Auto disabled n-gram speculation for a large low-VRAM model with long context; run "
             "plain decoding to avoid unverified overhead.");
  }
  return out;
}

Result<void> assemble_plan_second_stage(core::RuntimeState& state, const PlanAssemblyInputs& in,
                                        AssembledPlan& out,
                                        std::span<const gpu::GpuTelemetry> telemetry) {
  auto& plan = out.plan;
  log_moe_metadata(state, in, plan);
  // Must come before the expert-memory trial and the total context, which both read the slot count
  // from the plan. On an error here or below, out is left partly changed.
  if (auto slots = apply_parallel_slot_policy(plan, in.parallel_slots, in.context, in.hardware);
      !slots) {
    return fail(slots.error());
  }
  apply_nemotron_eager(state, in, out);
  note_pinned_placement(state, in, out);
  apply_qwen4_flash_profile(state, in, out);
  if (in.vision_projector) {
    apply_vision(in, out, telemetry);
  } else {
    apply_qwen36(state, in, out);
  }
  // Uses the plan's slot count, not the requested one.
  auto total = parallel_context_total(in.context, plan.parallel_slots);
  if (!total) {
    return fail(total.error());
  }
  out.total_context = *total;
  out.vram_reserve_mib = vram_reserve_mib(in, plan);
  // Comes last because it needs the final KV type, the total context and the reserve.
  apply_memory_budget(state, in, out);
  return {};
}

Result<void> finish_assembled_plan(core::RuntimeState& state, AssembledPlan& out) {
  auto& plan = out.plan;
  // Set before the plan is stored, so that the stored plan carries it.
  plan.thermal_derate = out.moe_split;
  // A failed store returns before the thermal flag and the progress report, so neither announces a
  // plan that was not kept.
  if (!state.runtime_plan.set(plan)) {
    return fail("Runtime plan lock failed");
  }
  // Writes false as well as true, which clears a cool split left over from an earlier load. A
  // failed write is ignored and does not fail the load.
  const bool moe_split = out.moe_split;
  (void)state.thermal.write([moe_split](gpu::ThermalState& t) { t.cool_split_active = moe_split; });
  core::emit_runtime_progress(
      state, "Turbo Fit plan", 94,
      fmt::format("{} · KV {} · batch {}/{} · threads {} · reserve {} MB VRAM · prompt cache {} "
                  "MiB / reuse {} tokens",
                  plan.gpu_offload, plan.kv_cache, plan.batch_size, plan.ubatch_size, plan.threads,
                  plan.fit_target_mib, plan.prompt_cache_ram_mib, plan.prompt_cache_reuse_tokens));
  return {};
}

}  // namespace vellumo::engine

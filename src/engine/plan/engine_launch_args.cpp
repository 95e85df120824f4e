/*
 * Turns settled launch inputs into a llama-server command without touching the file system.
 * build_engine_command appends the argument groups one after another, and set_environment then
 * decides which GPUs the process sees. The two halves must agree: CUDA0 and CUDA1 in the arguments
 * are positions in CUDA_VISIBLE_DEVICES, not physical GPU numbers, so changing a device pair's
 * order there moves the work to another card.
 */
#include "engine/plan/engine_launch_args.h"

#include <string_view>

#include "core/ascii_case.h"
#include "core/settings/path_text.h"
#include "engine/plan/engine_flag_groups.h"

namespace vellumo::engine {

namespace {

constexpr std::string_view kSpecialProjector = "mmproj-Qwen4-35B-A3B-Uncensored-BF16.gguf";

// Each word is copied into the argument list, so temporaries such as std::to_string results need
// to live only until the call ends.
void push(platform::ProcessSpec& command, std::initializer_list<std::string_view> words) {
  for (const auto word : words) {
    command.args.emplace_back(word);
  }
}

// Only the file name counts, in any ASCII case; the directory plays no part.
bool special_projector(const std::filesystem::path& projector) {
  return core::equals_ignoring_ascii_case(core::path_to_utf8_lossy(projector.filename()),
                                          kSpecialProjector);
}

std::string joined(const DevicePick& pick) { return pick.first + "," + pick.second; }

void push_vision_args(platform::ProcessSpec& command, const EngineLaunchInputs& in) {
  const auto& projector = *in.vision_projector;
  push(command, {"--mmproj", core::path_to_utf8_lossy(projector)});
  if (special_projector(projector)) {
    push(command, {"--image-min-tokens", "64", "--image-max-tokens", "256",
                   "--mtmd-batch-max-tokens", "256"});
  }
  // Without a device for the projector it stays off the GPU; otherwise the model is confined to
  // the first visible GPU and the projector gets the second.
  if (!in.projector_device) {
    push(command, {"--no-mmproj-offload"});
    if (in.pinned) {
      push(command, {"--mmproj-device", "none"});
    }
  } else {
    push(command, {"--device", "CUDA0", "--mmproj-device", "CUDA1"});
  }
}

void push_layer_args(platform::ProcessSpec& command, const EngineLaunchInputs& in) {
  const auto& plan = in.plan;
  // Tested first, so a CPU-only plan ignores n_cpu_moe and the fit target.
  if (plan.gpu_offload == "CPU only") {
    push(command, {"--n-gpu-layers", "0", "--fit", "off"});
  } else if (plan.n_cpu_moe > 0) {
    push(command, {"--n-gpu-layers", in.nemotron_split ? "auto" : "99", "--fit", "off",
                   "--n-cpu-moe", std::to_string(plan.n_cpu_moe)});
  } else {
    // The profile's fit_targets text replaces the plan's single MiB figure when present. Under
    // qwen36 the chosen value is not passed on.
    const auto fit_target = in.launch_profile && in.launch_profile->fit_targets
                                ? *in.launch_profile->fit_targets
                                : std::to_string(plan.fit_target_mib);
    push_gpu_layer_args(command, fit_target, in.context, in.qwen36);
  }
}

void push_split_args(platform::ProcessSpec& command, const EngineLaunchInputs& in) {
  const bool hybrid = in.launch_profile && in.launch_profile->profile == "hybrid";
  if (hybrid && in.plan.gpu_offload != "CPU only") {
    push(command, {"--split-mode", "layer"});
    // The shares follow the order of the device list: with 3 slots "97,3" gives CUDA0 97 parts of
    // 100 and CUDA1 the other 3.
    if (in.nemotron_split) {
      push(command, {"--device", "CUDA0,CUDA1", "--tensor-split",
                     in.requested_slots == 3 ? "97,3" : "95,5"});
    }
  }
  if (in.plan.gpu_weights_first || !in.plan.kv_offload) {
    push(command, {"--no-kv-offload"});
    // A hybrid profile is left out because "none" would contradict the "layer" split mode
    // requested above for GPU plans.
    if (!hybrid) {
      push(command, {"--split-mode", "none", "--main-gpu", "0"});
    }
  }
}

void push_plan_args(platform::ProcessSpec& command, const EngineLaunchInputs& in) {
  const auto& plan = in.plan;
  push(command, {"--batch-size",    std::to_string(plan.batch_size),
                 "--ubatch-size",   std::to_string(plan.ubatch_size),
                 "--threads",       std::to_string(plan.threads),
                 "--threads-batch", std::to_string(plan.threads_batch),
                 "--parallel",      std::to_string(plan.parallel_slots),
                 "--cache-ram",     std::to_string(plan.prompt_cache_ram_mib),
                 "--cache-reuse",   std::to_string(plan.prompt_cache_reuse_tokens),
                 "--cache-type-k",  plan.kv_cache,
                 "--cache-type-v",  plan.kv_cache,
                 "--flash-attn",    in.flash_attention ? "on" : "off",
                 "--spec-type",     plan.speculative_mode});
}

// Modes other than those tested here add nothing; push_plan_args has already passed the mode
// itself as --spec-type.
void push_speculative_args(platform::ProcessSpec& command, const EngineLaunchInputs& in) {
  const auto& mode = in.plan.speculative_mode;
  if (mode == "ngram-simple") {
    push(command, {"--spec-ngram-simple-size-n", "3", "--spec-ngram-simple-size-m", "5",
                   "--spec-draft-n-max", "6"});
  } else if (mode == "draft-simple" || mode == "draft-mtp") {
    // CUDA1 is the second entry of the draft_device pair, which set_environment makes visible;
    // without a pair the draft model gets no GPU layers.
    const bool on_gpu = in.draft_device.has_value();
    push(command,
         {"--spec-draft-model", core::path_to_utf8_lossy(in.draft_model_path), "--spec-draft-ngl",
          on_gpu ? "99" : "0", "--spec-draft-device", on_gpu ? "CUDA1" : "none",
          "--spec-draft-threads", "4", "--spec-draft-threads-batch", "4", "--spec-draft-n-max",
          std::to_string(in.draft_tokens)});
  }
}

// Order matters: later writes to CUDA_VISIBLE_DEVICES replace earlier ones, so a projector pair
// wins over a draft pair, and either wins over the profile's list or "-1".
void set_environment(platform::ProcessSpec& command, const EngineLaunchInputs& in) {
  auto& env = command.env;
  if (in.cpu_ram) {
    // CUDA finds no device with index -1, so it hides every GPU from the process.
    env["CUDA_VISIBLE_DEVICES"] = "-1";
  } else if (in.plan.gpu_offload != "CPU only" && in.launch_profile) {
    std::string devices;
    for (const auto& uuid : in.launch_profile->uuids) {
      // The comma goes before each entry but the first, and list order decides which GPU becomes
      // CUDA0.
      devices += (devices.empty() ? "" : ",") + uuid;
    }
    env["CUDA_VISIBLE_DEVICES"] = devices;
  }
  if (in.draft_device) {
    env["CUDA_VISIBLE_DEVICES"] = joined(*in.draft_device);
  }
  if (in.vision_projector && special_projector(*in.vision_projector)) {
    env["LLAMA_ARG_LAZY_MODE"] = "on";
  }
  if (in.vision_projector && in.projector_device) {
    env["CUDA_VISIBLE_DEVICES"] = joined(*in.projector_device);
  }
}

}  // namespace

platform::ProcessSpec build_engine_command(const EngineLaunchInputs& in) {
  platform::ProcessSpec command;
  command.program = in.executable;
  push(command,
       {"-m", core::path_to_utf8_lossy(in.model_path), "--alias", in.model_name, "--host",
        "127.0.0.1", "--port", std::to_string(in.port), "-c", std::to_string(in.total_context)});
  if (in.draft_device) {
    push(command, {"--device", "CUDA0"});
  }
  if (in.vision_projector) {
    push_vision_args(command, in);
  }
  push_layer_args(command, in);
  push_split_args(command, in);
  push_plan_args(command, in);
  // Both flags are plain bools, so swapping them would compile: qwen36 selects "none --no-warmup",
  // nemotron_eager alone just "none", neither "mmap".
  push_load_mode_args(command, in.qwen36, in.nemotron_eager);
  command.args.insert(command.args.end(), in.disk_cache_args.begin(), in.disk_cache_args.end());
  if (in.slot_save_dir) {
    push(command, {"--slot-save-path", core::path_to_utf8_lossy(*in.slot_save_dir)});
  }
  push_speculative_args(command, in);
  set_environment(command, in);
  return command;
}

}  // namespace vellumo::engine

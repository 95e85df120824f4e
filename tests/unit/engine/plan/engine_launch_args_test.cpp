// The llama-server command line of a load, per GPU profile and speculative mode.
#include "engine/plan/engine_launch_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumo::engine {
namespace {

using Words = std::vector<std::string>;

// The numbers here come back word for word in plan_words, for example threads 6, batch threads 8
// and cache reuse 256, so a change in one place needs the same change in the other. fit_target_mib
// has no entry there, because the expected words carry it just when --fit is on.
RuntimePlan plan(std::string offload) {
  return RuntimePlan{.gpu_offload = std::move(offload),
                     .kv_cache = "q8_0",
                     .threads = 6,
                     .threads_batch = 8,
                     .batch_size = 1024,
                     .ubatch_size = 256,
                     .parallel_slots = 1,
                     .fit_target_mib = 1024,
                     .speculative_mode = "none",
                     .kv_offload = true,
                     .prompt_cache_ram_mib = 2048,
                     .prompt_cache_reuse_tokens = 256};
}

// The space and the double quote in path and alias must reach kHead unchanged, which shows that
// each argument is a separate word without shell quoting or escaping.
EngineLaunchInputs inputs(RuntimePlan p) {
  return EngineLaunchInputs{.executable = "/rt/llama-server",
                            .model_path = "/m/a b\"c.gguf",
                            .model_name = "a b\"c.gguf",
                            .port = 11436,
                            .context = 8192,
                            .total_context = 8192,
                            .plan = std::move(p)};
}

// Ten words open the command line. Later tests read from begin() + 10, so adding or dropping a
// word here shifts those offsets.
const Words kHead{"-m",        "/m/a b\"c.gguf", "--alias", "a b\"c.gguf", "--host",
                  "127.0.0.1", "--port",         "11436",   "-c",          "8192"};

// The single kv_cache value of the plan fills both --cache-type-k and --cache-type-v.
Words plan_words(const std::string& spec) {
  return {"--batch-size",    "1024", "--ubatch-size",  "256",  "--threads",      "6",
          "--threads-batch", "8",    "--parallel",     "1",    "--cache-ram",    "2048",
          "--cache-reuse",   "256",  "--cache-type-k", "q8_0", "--cache-type-v", "q8_0",
          "--flash-attn",    "off",  "--spec-type",    spec};
}

Words concat(std::initializer_list<Words> parts) {
  Words all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

gpu::GpuProfile profile(std::string mode, std::vector<std::string> uuids) {
  return gpu::GpuProfile{.profile = std::move(mode), .uuids = std::move(uuids)};
}

// Compares the full argument list, so an extra or reordered word fails too. The plan still holds a
// fit target of 1024, yet no --fit-target is expected because --fit is off.
TEST(EngineLaunchArgsTest, CpuRamRunsWithoutGpuLayersAndHidesTheGpus) {
  auto in = inputs(plan("CPU only"));
  in.plan.kv_offload = false;
  in.cpu_ram = true;
  in.launch_profile = profile("cpu-ram", {});

  const auto command = build_engine_command(in);

  EXPECT_EQ(command.program, "/rt/llama-server");
  EXPECT_EQ(command.args, concat({kHead,
                                  {"--n-gpu-layers", "0", "--fit", "off", "--no-kv-offload",
                                   "--split-mode", "none", "--main-gpu", "0"},
                                  plan_words("none"),
                                  {"--load-mode", "mmap"}}));
  // The profile has no UUIDs. The variable must then be -1, an id that matches no device, since
  // leaving it unset would let CUDA see all the cards.
  EXPECT_EQ(command.env.at("CUDA_VISIBLE_DEVICES"), "-1");
}

// The fit words take their numbers from two places: 1024 is the plan's fit target and 8192 is the
// context. The card itself is chosen by UUID in the environment, so no --device word is expected.
TEST(EngineLaunchArgsTest, SingleGpuFitsLayersToTheProfilesDevice) {
  auto in = inputs(plan("GPU auto-fit"));
  in.launch_profile = profile("single", {"GPU-aaa"});

  const auto command = build_engine_command(in);

  EXPECT_EQ(command.args, concat({kHead,
                                  {"--n-gpu-layers", "auto", "--fit", "on", "--fit-target", "1024",
                                   "--fit-ctx", "8192"},
                                  plan_words("none"),
                                  {"--load-mode", "mmap"}}));
  EXPECT_EQ(command.env.at("CUDA_VISIBLE_DEVICES"), "GPU-aaa");
}

// requested_slots alone picks the ratio: 3 slots give 97,3 and 2 slots give 95,5. The plan's
// parallel_slots stays 1, which is why plan_words still matches with --parallel 1.
TEST(EngineLaunchArgsTest, NemotronHybridSplitsLayers97To3ForThreeSlots) {
  auto in = inputs(plan("GPU auto-fit"));
  in.plan.n_cpu_moe = 38;
  in.launch_profile = profile("hybrid", {"GPU-p100", "GPU-gtx"});
  in.nemotron_split = true;
  for (const auto& [slots, split] : {std::pair(3u, "97,3"), std::pair(2u, "95,5")}) {
    in.requested_slots = slots;

    const auto command = build_engine_command(in);

    EXPECT_EQ(command.args,
              concat({kHead,
                      {"--n-gpu-layers", "auto", "--fit", "off", "--n-cpu-moe", "38",
                       "--split-mode", "layer", "--device", "CUDA0,CUDA1", "--tensor-split", split},
                      plan_words("none"),
                      {"--load-mode", "mmap"}}))
        << slots;
    // The order matters: CUDA numbers the visible devices by their place in this list, so GPU-p100
    // becomes CUDA0 and takes the first, larger share of --tensor-split.
    EXPECT_EQ(command.env.at("CUDA_VISIBLE_DEVICES"), "GPU-p100,GPU-gtx");
  }
}

TEST(EngineLaunchArgsTest, SpeculativeModesAddTheirGroupsLast) {
  struct Case {
    std::string mode;
    bool draft_on_gpu;
    Words tail;
  };
  // The ngram case expects a maximum of 6 although draft_tokens is 3, and no draft model words
  // although a draft path is set. The draft cases use 3 and differ in device: 0 layers on none, or
  // 99 layers on CUDA1.
  const Case cases[] = {
      {"ngram-simple",
       false,
       {"--spec-ngram-simple-size-n", "3", "--spec-ngram-simple-size-m", "5", "--spec-draft-n-max",
        "6"}},
      {"draft-simple",
       false,
       {"--spec-draft-model", "/m/draft.gguf", "--spec-draft-ngl", "0", "--spec-draft-device",
        "none", "--spec-draft-threads", "4", "--spec-draft-threads-batch", "4",
        "--spec-draft-n-max", "3"}},
      {"draft-mtp",
       true,
       {"--spec-draft-model", "/m/draft.gguf", "--spec-draft-ngl", "99", "--spec-draft-device",
        "CUDA1", "--spec-draft-threads", "4", "--spec-draft-threads-batch", "4",
        "--spec-draft-n-max", "3"}},
      {"none", false, {}},
  };
  for (const auto& c : cases) {
    auto in = inputs(plan("GPU auto-fit"));
    in.plan.speculative_mode = c.mode;
    in.draft_model_path = "/m/draft.gguf";
    in.draft_tokens = 3;
    in.launch_profile = profile("single", {"GPU-aaa"});
    if (c.draft_on_gpu) {
      // The pair holds the main model's GPU first and the draft's second. The launch profile names
      // just GPU-aaa, so GPU-bbb can enter CUDA_VISIBLE_DEVICES through this pair alone.
      in.draft_device = DevicePick{"GPU-aaa", "GPU-bbb"};
    }

    const auto command = build_engine_command(in);

    const Words tail(command.args.end() - static_cast<std::ptrdiff_t>(c.tail.size()),
                     command.args.end());
    EXPECT_EQ(tail, c.tail) << c.mode;
    // The word before the tail must be the value of --load-mode, so nothing may stand between
    // them. With the empty tail of mode none, this is the last word of the whole line.
    EXPECT_EQ(command.args[command.args.size() - c.tail.size() - 1], "mmap") << c.mode;
    EXPECT_EQ(command.env.at("CUDA_VISIBLE_DEVICES"),
              c.draft_on_gpu ? "GPU-aaa,GPU-bbb" : "GPU-aaa")
        << c.mode;
    // With two visible cards the main model has to be bound to the first one. The --device pair is
    // expected right after the ten head words.
    if (c.draft_on_gpu) {
      EXPECT_EQ(Words(command.args.begin() + 10, command.args.begin() + 12),
                (Words{"--device", "CUDA0"}));
    }
  }
}

// The first two names differ in letter case and file type spelling, and both must match. The path
// given to --mmproj keeps the case it came with.
TEST(EngineLaunchArgsTest, TheQwen4ProjectorInAnyCaseGetsItsImageLimitsAndLazyMode) {
  for (const char* name : {"mmproj-Qwen4-35B-A3B-Uncensored-BF16.gguf",
                           "MMPROJ-qwen4-35b-a3b-uncensored-bf16.GGUF", "mmproj-other.gguf"}) {
    auto in = inputs(plan("CPU only"));
    in.vision_projector = std::filesystem::path(std::string("/m/") + name);
    // Any name added to the list above counts as special unless it equals this one.
    const bool special = std::string(name) != "mmproj-other.gguf";

    const auto command = build_engine_command(in);

    const Words limits{"--image-min-tokens",      "64", "--image-max-tokens", "256",
                       "--mtmd-batch-max-tokens", "256"};
    const Words offload{"--no-mmproj-offload"};
    Words vision{"--mmproj", std::string("/m/") + name};
    if (special) {
      vision.insert(vision.end(), limits.begin(), limits.end());
    }
    vision.insert(vision.end(), offload.begin(), offload.end());
    // The slice is as long as the expected words: 9 for a special projector, 3 for the other. For
    // the other one, --no-mmproj-offload must follow the path at once, which rules out image
    // limits in between.
    EXPECT_EQ(Words(command.args.begin() + 10,
                    command.args.begin() + 10 + static_cast<std::ptrdiff_t>(vision.size())),
              vision)
        << name;
    EXPECT_EQ(command.env.contains("LLAMA_ARG_LAZY_MODE"), special) << name;
  }
}

}  // namespace
}  // namespace vellumo::engine

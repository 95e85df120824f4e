// The engine capability probe on fake llama-server builds (shell scripts printing a help
// text), and the option groups it decides.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/plan/disk_cache_pilot.h"
#include "engine/plan/engine_flag_groups.h"
#include "engine/plan/plan_units.h"
#include "engine/process/engine_capability_probe.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::engine {
namespace {

using testing::read_text;
using testing::write_text;

// A disk with room for every pilot quota.
const platform::DiskFreeQuery kRoomyDisk = testing::pretended_disk();

// Lines of the real llama-server's help, as the b10470 build prints them.
constexpr const char* kRealHelpExcerpt =
    R"help(-ngl,  --gpu-layers, --n-gpu-layers N   max. number of layers to store in VRAM, either an exact number,
                                        'auto', or 'all' (default: auto)
                                        (env: LLAMA_ARG_N_GPU_LAYERS)
-sm,   --split-mode {none,layer,row,tensor}
                                        how to split the model across multiple GPUs, one of:
                                        - none: use one GPU only
                                        - layer (default): split layers and KV across GPUs (pipelined)
                                        - row: split weight across GPUs by rows (parallelized)
                                        - tensor: split weights and KV across GPUs (parallelized,
                                        EXPERIMENTAL)
                                        (env: LLAMA_ARG_SPLIT_MODE)
-ts,   --tensor-split N0,N1,N2,...      fraction of the model to offload to each GPU, comma-separated list of
                                        proportions, e.g. 3,1
                                        (env: LLAMA_ARG_TENSOR_SPLIT)
-mg,   --main-gpu INDEX                 the GPU to use for the model (with split-mode = none), or for
                                        intermediate results and KV (with split-mode = row) (default: 0)
                                        (env: LLAMA_ARG_MAIN_GPU)
-fit,  --fit [on|off]                   whether to adjust unset arguments to fit in device memory ('on' or
                                        'off', default: 'on')
                                        (env: LLAMA_ARG_FIT)
-fitt, --fit-target MiB0,MiB1,MiB2,...
                                        target margin per device for --fit, comma-separated list of values,
                                        single value is broadcast across all devices, default: 1024
                                        (env: LLAMA_ARG_FIT_TARGET)
-fitc, --fit-ctx N                      minimum ctx size that can be set by --fit option, default: 4096
                                        (env: LLAMA_ARG_FIT_CTX)
--spec-draft-model, -md, --model-draft FNAME
                                        draft model for speculative decoding (default: unused)
                                        (env: LLAMA_ARG_SPEC_DRAFT_MODEL)
--spec-type none,draft-simple,draft-eagle3,draft-mtp,draft-dflash,draft-dspark,ngram-simple,ngram-map-k,ngram-map-k4v,ngram-mod,ngram-cache
                                        comma-separated list of types of speculative decoding to use (default:
                                        none)
)help";

// The gate wants all three options; DiskCacheGate.QuotaTexts drops the last one and expects
// Unsupported.
constexpr const char* kDiskCacheHelp =
    "--cache-disk DIR   prompt cache folder\n"
    "--cache-disk-gb N   quota\n"
    "--cache-disk-checkpoints N   checkpoints\n";

// Probes run real child processes, so these tests build small shell scripts in the temporary
// folder and check both the answers and how often a script was started.
class EngineCapabilityProbeTest : public testing::TempAppDataTest {
 protected:
  void SetUp() override {
    // This override hides the base version, so it has to be called here for the temporary folders
    // to be set up.
    TempAppDataTest::SetUp();
    // Help texts are remembered per executable across calls. Clearing them stops a test from
    // getting the answer of an earlier one, for instance when two tests both name their build
    // "cache".
    forget_engine_help();
  }

  // A build that prints `help` on standard output (and `errors` on standard error), counts
  // its runs in "runs" beside it and exits with `code`.
  std::filesystem::path fake_build(const std::string& name, const std::string& help,
                                   const std::string& errors = "", int code = 0) {
    // Each build gets a folder of its own, which keeps the help text and the run count of one
    // build apart from those of another.
    const auto folder = root() / name;
    // The texts go into files that the script prints with cat, so they need no shell quoting. The
    // real help holds quotes and brackets that would otherwise break the script.
    write_text(folder / "help.txt", help);
    write_text(folder / "errors.txt", errors);
    const auto program = folder / "llama-server";
    // The script finds its files through its own path, so it works from any current directory. It
    // appends a line to "runs" before printing, which counts a run even when the exit code is not
    // zero.
    write_text(program,
               "#!/bin/sh\nd=$(dirname \"$0\")\necho run >> \"$d/runs\"\n"
               "cat \"$d/help.txt\"\ncat \"$d/errors.txt\" >&2\nexit " +
                   std::to_string(code) + "\n");
    // A newly written file normally has no execute permission, and without it the probe could not
    // start the script.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
  }

  static std::string runs(const std::filesystem::path& program) {
    // A program that was never started has no "runs" file and gives an empty text. Two runs would
    // give "run\nrun\n".
    return read_text(program.parent_path() / "runs").value_or("");
  }
};

TEST_F(EngineCapabilityProbeTest, SplitFlagsForEachHelpText) {
  struct Case {
    const char* name;
    std::string out, err;
    bool supported;
  };
  // All three options must appear, in exact letter case, and standard output and standard error
  // count together. The names double as folder names, so they must differ, and their spaces and
  // apostrophe also test starting a program from such a path.
  const Case cases[] = {
      {"the real engine's help", kRealHelpExcerpt, "", true},
      {"all three flags", "--split-mode --tensor-split --fit-target", "", true},
      {"the flags split across both outputs", "--split-mode --tensor-split", "--fit-target", true},
      {"no fit target", "--split-mode\n--tensor-split\n", "", false},
      {"another letter case", "--Split-Mode --tensor-split --fit-target", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = fake_build(c.name, c.out, c.err);
    EXPECT_EQ(probe_llama_server_flags(program), c.supported);
  }
  // A program that cannot be started counts as lacking the options; the probe has no separate
  // error for it.
  EXPECT_FALSE(probe_llama_server_flags(root() / "missing" / "llama-server"));
}

TEST_F(EngineCapabilityProbeTest, HelpRunsOncePerExecutable) {
  const auto program = fake_build("once", kRealHelpExcerpt);
  // The split check and the MTP check read the same remembered help, so three questions start the
  // program once.
  EXPECT_TRUE(probe_llama_server_flags(program));
  EXPECT_TRUE(check_mtp_runtime(program));
  EXPECT_TRUE(probe_llama_server_flags(program));
  EXPECT_EQ(runs(program), "run\n");
  // A second executable must not inherit the first one's help: it answers false and is started
  // once itself.
  const auto other = fake_build("other", "--split-mode");
  EXPECT_FALSE(probe_llama_server_flags(other));
  EXPECT_EQ(runs(other), "run\n");
}

TEST_F(EngineCapabilityProbeTest, MtpRuntimeCheck) {
  EXPECT_EQ(check_mtp_runtime(std::nullopt), fail("MTP requires an installed llama-server"));
  // This help has the draft model option but not the draft-mtp type, and that is not enough. The
  // real excerpt, which has both, passes the same check in HelpRunsOncePerExecutable.
  EXPECT_EQ(check_mtp_runtime(fake_build("no-mtp", "--spec-draft-model FNAME\n")),
            fail("Installed llama-server does not advertise MTP sidecar support; current model "
                 "left unchanged."));
  const auto missing = check_mtp_runtime(root() / "missing" / "llama-server");
  ASSERT_FALSE(missing);
  // Just the start is compared, because the rest describes why the program could not be run and
  // may differ between systems.
  EXPECT_TRUE(missing.error().starts_with("Cannot verify MTP runtime: ")) << missing.error();
}

TEST(EngineFlagGroups, GpuLayerAndLoadModeArguments) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*push)(platform::ProcessSpec&);
    std::vector<std::string> args;
  };
  // When the last argument of push_gpu_layer_args is true, the target "768" and the context are
  // left out and the engine fits by its own defaults. In push_load_mode_args the first flag
  // outranks the second: both lead to "none", but eager loading also skips the warm-up.
  const Case cases[] = {
      {"fit target and context",
       [](platform::ProcessSpec& c) { push_gpu_layer_args(c, "1536,1792", 65536, false); },
       {"--n-gpu-layers", "auto", "--fit", "on", "--fit-target", "1536,1792", "--fit-ctx",
        "65536"}},
      {"no manual fit target",
       [](platform::ProcessSpec& c) { push_gpu_layer_args(c, "768", 65536, true); },
       {"--n-gpu-layers", "auto", "--fit", "on"}},
      {"eager load wins",
       [](platform::ProcessSpec& c) { push_load_mode_args(c, true, true); },
       {"--load-mode", "none", "--no-warmup"}},
      {"no memory mapping",
       [](platform::ProcessSpec& c) { push_load_mode_args(c, false, true); },
       {"--load-mode", "none"}},
      {"memory mapped",
       [](platform::ProcessSpec& c) { push_load_mode_args(c, false, false); },
       {"--load-mode", "mmap"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The command starts with arguments of its own, so the comparison shows that a group is
    // appended and leaves what came before alone.
    platform::ProcessSpec command{.args = {"-m", "model.gguf"}};
    c.push(command);
    auto expected = std::vector<std::string>{"-m", "model.gguf"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(command.args, expected);
  }
}

TEST(DiskCacheGate, QuotaTexts) {
  struct Case {
    // An empty optional stands for a variable that is not set, as opposed to one set to an empty
    // text.
    std::optional<std::string_view> quota;
    DiskCacheStatus status;
  };
  const std::filesystem::path dir = "/data/cache-disk";
  const DiskCacheStatus ready4 = DiskCacheReady{dir, 4};
  // Blanks around the number and a leading plus are accepted. Absent, blank and "0" mean switched
  // off, but "+0" is an invalid quota, so the zero check goes by the text and not by the parsed
  // number. Of the whole numbers tried here, 2 and 4 pass while 1 and 16 do not, and a number too
  // large to parse is invalid as well.
  const Case cases[] = {
      {" 4 ", ready4},
      {"+4", ready4},
      {"2", DiskCacheReady{dir, 2}},
      {"4.0", DiskCacheInvalidQuota{}},
      {"16", DiskCacheInvalidQuota{}},
      {"1", DiskCacheInvalidQuota{}},
      {"+0", DiskCacheInvalidQuota{}},
      {"+", DiskCacheInvalidQuota{}},
      {"-", DiskCacheInvalidQuota{}},
      {"99999999999999999999", DiskCacheInvalidQuota{}},
      {"0", DiskCacheDisabled{}},
      {"", DiskCacheDisabled{}},
      {"  ", DiskCacheDisabled{}},
      {std::nullopt, DiskCacheDisabled{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quota.value_or("<absent>")));
    // With 100 GiB free and complete help, the quota text alone decides the result.
    EXPECT_EQ(probe_disk_cache_support(c.quota, kDiskCacheHelp, 100 * kGiB, dir), c.status);
  }
  EXPECT_EQ(probe_disk_cache_support("4", "--cache-disk DIR --cache-disk-gb N", 100 * kGiB, dir),
            DiskCacheStatus(DiskCacheUnsupported{}));
}

TEST(DiskCacheGate, FreeDiskAndArguments) {
  const std::filesystem::path dir = "/data/cache-disk";
  // A quota of 8 GiB needs 24 GiB free, that is 16 GiB more than the cache itself, and 24 x
  // 1073741824 = 25769803776. With 23 GiB the status carries both figures for the message.
  const auto short_disk = probe_disk_cache_support("8", kDiskCacheHelp, 23 * kGiB, dir);
  EXPECT_EQ(short_disk, DiskCacheStatus(DiskCacheInsufficientDisk{25769803776, 23 * kGiB}));
  EXPECT_EQ(disk_cache_status_text(short_disk),
            "InsufficientDisk { required_bytes: 25769803776, free_bytes: 24696061952 }");
  // Exactly the required amount is enough.
  const auto ready = probe_disk_cache_support("8", kDiskCacheHelp, 24 * kGiB, dir);
  EXPECT_EQ(ready, DiskCacheStatus(DiskCacheReady{dir, 8}));

  platform::ProcessSpec command;
  // A status other than ready must add nothing. It is pushed first, onto an empty command, so that
  // a stray argument would show.
  push_disk_cache_args(command, short_disk);
  EXPECT_TRUE(command.args.empty());
  push_disk_cache_args(command, ready);
  EXPECT_EQ(command.args,
            (std::vector<std::string>{"--cache-disk", "/data/cache-disk", "--cache-disk-gb", "8",
                                      "--cache-disk-checkpoints", "0"}));
  EXPECT_EQ(disk_cache_status_text(DiskCacheUnsupported{}), "Unsupported");
  EXPECT_EQ(disk_cache_status_text(DiskCacheInvalidQuota{}), "InvalidQuota");
}

TEST_F(EngineCapabilityProbeTest, DiskCachePilotRunsOnlyWhenAsked) {
  const auto program = fake_build("cache", kDiskCacheHelp);
  platform::ProcessSpec command;
  {
    // Removes any value from the environment the tests run in. The block ends its life before the
    // next value is set.
    testing::ScopedEnv unset("VELLUMO_QWEN36_DISK_CACHE_GB", nullptr);
    EXPECT_EQ(run_disk_cache_pilot(command, program, true, 0, kRoomyDisk), std::nullopt);
  }
  testing::ScopedEnv quota("VELLUMO_QWEN36_DISK_CACHE_GB", "16");
  // With a quota of 16 in place, a false third argument or a fourth that is not zero keeps the
  // pilot silent. The same quota gives a warning once both allow it, so the silence does not come
  // from the quota.
  EXPECT_EQ(run_disk_cache_pilot(command, program, false, 0, kRoomyDisk), std::nullopt);
  EXPECT_EQ(run_disk_cache_pilot(command, program, true, 1024, kRoomyDisk), std::nullopt);
  EXPECT_EQ(
      run_disk_cache_pilot(command, program, true, 0, kRoomyDisk),
      (DiskCachePilotNote{"warning", "Disk cache pilot rejected by safety gate: InvalidQuota"}));
  EXPECT_TRUE(command.args.empty());
  // The quota is now valid, so the warning that follows is due to the build, whose help lacks the
  // cache options. These objects set the same variable one after another and are destroyed in
  // reverse order.
  testing::ScopedEnv supported_quota("VELLUMO_QWEN36_DISK_CACHE_GB", "4");
  EXPECT_EQ(
      run_disk_cache_pilot(command, fake_build("old", "--split-mode"), true, 0, kRoomyDisk),
      (DiskCachePilotNote{"warning", "Disk cache pilot rejected by safety gate: Unsupported"}));
  testing::ScopedEnv disabled("VELLUMO_QWEN36_DISK_CACHE_GB", "0");
  // A quota of "0" is a choice and not a mistake, so there is no note at all, unlike the warning
  // for "16".
  EXPECT_EQ(run_disk_cache_pilot(command, program, true, 0, kRoomyDisk), std::nullopt);
  EXPECT_TRUE(command.args.empty());
}

TEST_F(EngineCapabilityProbeTest, DiskCachePilotAppendsItsGroupForACompatibleBuild) {
  testing::ScopedEnv quota("VELLUMO_QWEN36_DISK_CACHE_GB", "2");
  platform::ProcessSpec command{.args = {"--load-mode", "none", "--no-warmup"}};
  const auto program = fake_build("cache", kDiskCacheHelp);
  // A quota of 2 GiB needs 2 + 16 = 18 GiB free, or 19327352832 bytes. With 17 GiB the pilot is
  // refused, and the warning quotes both numbers.
  EXPECT_EQ(run_disk_cache_pilot(command, program, true, 0, testing::pretended_disk(17 * kGiB)),
            (DiskCachePilotNote{"warning",
                                "Disk cache pilot rejected by safety gate: InsufficientDisk { "
                                "required_bytes: 19327352832, free_bytes: 18253611008 }"}));
  EXPECT_EQ(
      run_disk_cache_pilot(command, program, true, 0, testing::pretended_disk(18 * kGiB)),
      (DiskCachePilotNote{"info", "Enabled 2 GiB bounded disk-cache pilot for compatible engine"}));
  const auto directory = local_app_data() / "Vellumo" / "cache-disk";
  // The pilot itself has to create the folder, as nothing else in this test does.
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  // The group follows the arguments already there and appears once, which also shows that the
  // refused run before it added nothing to the shared command.
  EXPECT_EQ(command.args,
            (std::vector<std::string>{"--load-mode", "none", "--no-warmup", "--cache-disk",
                                      directory.string(), "--cache-disk-gb", "2",
                                      "--cache-disk-checkpoints", "0"}));
}

}  // namespace
}  // namespace vellumo::engine

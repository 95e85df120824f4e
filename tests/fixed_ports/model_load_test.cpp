// The whole model load against the test engine started as llama-server: the command line it
// receives, the texts of a failed start, the reuse of a healthy engine, the KV slot kept across
// a reload and cancellation.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/runtime_state.h"
#include "engine/gpu_placement/gpu_lease.h"
#include "engine/kv_cache/slot_cache.h"
#include "engine/load/last_model_file.h"
#include "engine/load/model_load.h"
#include "engine/load/model_load_driver.h"
#include "engine/process/engine_stop.h"
#include "model_load_fixture.h"
#include "platform/process/process.h"
#include "support/process_exists.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using vellumo::testing::ProgressSeen;
using vellumo::testing::ScopedEnv;
using vellumo::testing::process_exists;

TEST_F(ModelLoadTest, CpuRamLoadLaunchesTheEngineWithItsCommandLineAndServesIt) {
  // The engine double writes its argv and environment to this file. The test reads it after the
  // load, so it checks what the child process received, not what the loader meant to send.
  const auto record = root() / "launch.json";
  // Set before the load, because a child gets its environment at the moment it is spawned.
  const ScopedEnv record_env("FAKE_LLAMA_SERVER_LAUNCH_RECORD", record.string().c_str());

  const auto loaded = load(request());

  ASSERT_TRUE(loaded) << loaded.error();
  // The address in this text is the literal port 11435, while the engine listens on the port that
  // the state holds. That second port goes into the --port argument and the backend base_url
  // checked below.
  EXPECT_EQ(*loaded, "Model loaded. Context 8192. OpenAI API: http://127.0.0.1:11435/v1");
  EXPECT_EQ(slot_, 2);
  // The planned numbers are read back from the state after the load, since they depend on the plan
  // made for this run. The test therefore pins the flags, their order and the agreement between
  // plan and command line, not the sizes themselves.
  const auto plan = state_->runtime_plan.get().value().value();
  const auto port = state_->engine_port.read().value();
  const auto launch = nlohmann::json::parse(std::ifstream(record));
  // The alias has an apostrophe and spaces and must arrive as one argument, which shows that no
  // shell splits or quotes the command line. The whole vector is compared, so an added, dropped or
  // moved flag fails the test and must be changed here too.
  const std::vector<std::string> argv{
      VELLUMO_FAKE_ENGINE, "-m", model_.string(), "--alias", "it's a model.gguf", "--host",
      "127.0.0.1", "--port", std::to_string(port), "-c", "8192", "--n-gpu-layers", "0", "--fit",
      "off", "--no-kv-offload", "--split-mode", "none", "--main-gpu", "0", "--batch-size",
      std::to_string(plan.batch_size), "--ubatch-size", std::to_string(plan.ubatch_size),
      "--threads", std::to_string(plan.threads), "--threads-batch",
      std::to_string(plan.threads_batch), "--parallel", "1", "--cache-ram",
      std::to_string(plan.prompt_cache_ram_mib), "--cache-reuse",
      std::to_string(plan.prompt_cache_reuse_tokens), "--cache-type-k", plan.kv_cache,
      "--cache-type-v", plan.kv_cache, "--flash-attn", "off", "--spec-type", "none",
      "--load-mode", "mmap", "--slot-save-path", slot_cache_dir().value().string()};
  EXPECT_EQ(launch.at("argv").get<std::vector<std::string>>(), argv);
  // The value -1 hides the CUDA devices from the process, so the cpu-ram profile stays off the GPU
  // whatever the engine itself would pick.
  EXPECT_EQ(launch.at("env").at("CUDA_VISIBLE_DEVICES"), "-1");

  const auto seen = progress();
  // Must be an ASSERT: size() is unsigned, so with fewer than three entries the index size() - 3
  // below would wrap to a huge number.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 3].percent, 94);
  EXPECT_EQ(seen[seen.size() - 2], (ProgressSeen{"Starting model", 95,
                                                 "Launching llama-server for " + model_.string()}));
  EXPECT_EQ(seen.back(), (ProgressSeen{"Model ready", 100,
                                       "Context 8192 · OpenAI API: http://127.0.0.1:11435/v1"}));
  EXPECT_EQ(state_->model_loaded.load(), 1);
  // A successful load also stores its request on disk, from where a later start can take up the
  // same model and profile.
  const auto saved = engine::load_last_model_request();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->model_path, model_.string());
  EXPECT_EQ(saved->gpu_profile, "cpu-ram");
  EXPECT_EQ(state_->backend_config.get().value().base_url,
            "http://127.0.0.1:" + std::to_string(port) + "/v1");
}

TEST_F(ModelLoadTest, TheSameLaunchOnAHealthyEngineIsReusedWithoutASpawn) {
  ASSERT_TRUE(load(request()));
  // The pid is the evidence here: the same number after the second load means that the same
  // process still serves. The texts alone would not show that no engine was spawned in between.
  const auto pid = engine_pid();
  ASSERT_TRUE(pid);
  const auto port = state_->engine_port.read().value();

  const auto reused = load(request());

  ASSERT_TRUE(reused) << reused.error();
  EXPECT_EQ(*reused, "Already loaded: reusing the active GGUF and cached runtime on port " +
                         std::to_string(port) + "; no disk reload or download.");
  EXPECT_EQ(progress().back(), (ProgressSeen{"Reusing running model", 100, *reused}));
  EXPECT_EQ(engine_pid(), pid);
}

TEST_F(ModelLoadTest, ALoadThatSkipsReuseStopsAndReapsThePreviousEngineFirst) {
  ASSERT_TRUE(load(request()));
  const auto first = engine_pid().value();
  auto again = request();
  // The request is otherwise equal to the first, which the test above shows to be reused. This
  // flag alone forces the stop and the new launch.
  again.skip_reuse = true;

  ASSERT_TRUE(load(again));

  // On POSIX a child that has ended but was not waited for still holds its pid. A missing pid
  // therefore shows both steps, the kill and the wait.
  EXPECT_FALSE(process_exists(first)) << "the previous engine is ended and reaped";
  EXPECT_NE(engine_pid(), first);
}

TEST_F(ModelLoadTest, TheLaunchStopsAndReapsAChildStillRecordedBeforeItSpawns) {
  // The child sleeps far longer than the test runs, so its end can come only from the launch. It
  // is put straight into the slot and launch() is called without load(), which leaves the stop to
  // the launch step itself.
  auto prior = platform::spawn_process({.program = VELLUMO_TEST_CHILD, .args = {"sleep", "600000"}});
  ASSERT_TRUE(prior) << prior.error();
  // Read before the move below, after which the handle belongs to the slot and prior no longer
  // points to a process.
  const auto prior_pid = (*prior)->pid();
  ASSERT_TRUE(state_->llama_child.set(core::ChildProcessSlot{std::move(*prior)}));

  const auto launched = launch(plain_launch());

  ASSERT_TRUE(launched) << launched.error();
  EXPECT_FALSE(process_exists(prior_pid)) << "the prior child is ended and reaped";
  EXPECT_EQ(engine_pid(), launched->pid);
}

TEST_F(ModelLoadTest, TheEngineKeepsTheGpuLeaseOfItsLaunchUntilItIsStopped) {
  auto lease = acquire_gpu_lease();
  ASSERT_EQ(lease.state, GpuLeaseState::acquired) << lease.error;
  auto inputs = plain_launch();
  // The lease is handed over by move, from the test to the inputs and with them into the launch.
  // The test keeps no share in it, so the busy answer below can come only from what the launch
  // kept.
  inputs.gpu_lease = std::move(lease.lease);

  const auto launched = launch(std::move(inputs));

  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::busy) << "the engine process holds it";
  ASSERT_TRUE(stop_managed_llama_server(*state_));
  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::acquired);
}

TEST_F(ModelLoadTest, WithoutTheSlotCacheTheEngineGetsNoSlotFolder) {
  const auto record = root() / "launch.json";
  const ScopedEnv record_env("FAKE_LLAMA_SERVER_LAUNCH_RECORD", record.string().c_str());
  // The variable turns the slot cache off although its value is 0, so the value must not be read
  // as a switch where 0 means no.
  const ScopedEnv no_slot_cache("VELLUMO_NO_SLOT_CACHE", "0");

  ASSERT_TRUE(load(request()));

  const auto argv = nlohmann::json::parse(std::ifstream(record)).at("argv");
  EXPECT_EQ(std::ranges::count(argv, "--slot-save-path"), 0) << argv.dump();
}

TEST_F(ModelLoadTest, TheRunningEnginesSlotIsSavedBeforeAReloadAndRestoredIntoTheNewEngine) {
  ASSERT_TRUE(load(request()));
  EXPECT_TRUE(logged("kv_slot_cache").empty()) << "no slot file to restore yet";
  // Without a chat the engine would have no tokens in its slot, and the reload would have nothing
  // to save.
  chat_with_engine();
  auto again = request();
  again.skip_reuse = true;

  const auto reloaded = load(again);

  ASSERT_TRUE(reloaded) << reloaded.error();
  // Beside the slot file lies a small text file with the token count. The test takes the count
  // from there and uses it to check both the file size and the two log texts.
  std::ifstream count(slot_file().string() + ".tokens");
  std::uint64_t tokens = 0;
  ASSERT_TRUE(count >> tokens);
  EXPECT_GT(tokens, 0u);
  // The double writes 36 bytes plus 530 for each token, so a slot of 10 tokens would make a file
  // of 5336 bytes.
  EXPECT_EQ(fs::file_size(slot_file()), 36 + 530 * tokens) << "the engine wrote its slot there";
  // The order is part of the check: the save must come from the old engine before it is stopped,
  // the restore from the new one after its start. The previous cache held 0 tokens because no slot
  // file existed before this reload.
  const std::vector<std::string> expected{
      "Saved " + std::to_string(tokens) +
          " KV slot tokens (previous cache held 0); the next matching prefix restores instead "
          "of re-prefilling.",
      "Restored a saved KV prefix (" + std::to_string(tokens) +
          " tokens); the next matching request prefills only the new tail."};
  EXPECT_EQ(logged("kv_slot_cache"), expected);
  EXPECT_EQ(state_->slot_restore_allowed.load(), 1);
}

TEST_F(ModelLoadTest, WithSessionSnapshotsOnTheModelSlotIsNeitherSavedNorRestored) {
  const ScopedEnv sessions("VELLUMO_SESSION_SLOT_CACHE", "1");
  ASSERT_TRUE(load(request()));
  chat_with_engine();
  // The planted file gives a restore something to find and a save something to overwrite. The
  // empty log then rules out the restore, and the unchanged 36 bytes rule out the save.
  std::ofstream(slot_file(), std::ios::binary) << std::string(36, '\0');
  auto again = request();
  again.skip_reuse = true;

  ASSERT_TRUE(load(again));

  EXPECT_TRUE(logged("kv_slot_cache").empty());
  EXPECT_EQ(fs::file_size(slot_file()), 36u) << "the engine saved nothing over it";
}

TEST_F(ModelLoadTest, AnotherModelContextSavesNoSlotOfTheRunningEngine) {
  ASSERT_TRUE(load(request()));
  chat_with_engine();
  auto other = request();
  // Only the context differs from the running launch, 4096 against 8192. That is enough to leave
  // the slot unsaved, although the chat has filled it.
  other.launch.context = 4096;

  ASSERT_TRUE(load(other));

  EXPECT_TRUE(logged("kv_slot_cache").empty());
  EXPECT_FALSE(fs::exists(slot_file()));
}

// A slot action the engine answers with a failure: the load goes on, and an engine without
// slot actions (404, 501) turns them off for the run.
struct SlotFailureCase {
  const char* name;
  const char* action;  // "save" or "restore"
  int status;
  // The one kv_slot_cache entry that the reload may log.
  std::string expected;
  // The value of slot_restore_allowed after the reload: 0 when the status says that the engine has
  // no slot actions, 1 when the failure concerns this one request and later tries stay allowed.
  std::uint8_t allowed_after;
};

// GoogleTest finds this overload by argument lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const SlotFailureCase& c, std::ostream* out) { *out << c.name; }

class SlotActionFailureTest : public ModelLoadTest,
                              public ::testing::WithParamInterface<SlotFailureCase> {};

TEST_P(SlotActionFailureTest, IsLoggedAndTheLoadSucceeds) {
  const auto& failure = GetParam();
  scenario({{"slot_answers", {{{"status", failure.status}}}}});
  ASSERT_TRUE(load(request()));
  auto again = request();
  again.skip_reuse = true;
  // The branches steer the scripted failure to the wanted action. For a restore the engine is
  // stopped first, so the reload has no slot to save, and a planted file makes it try the restore.
  // For a save the engine keeps running with a filled slot. The string_view makes the comparison
  // one of text, not of pointers.
  if (std::string_view(failure.action) == "restore") {
    ASSERT_TRUE(stop_managed_llama_server(*state_));
    state_->model_loaded.store(0);
    std::ofstream(slot_file(), std::ios::binary) << std::string(36, '\0');
  } else {
    chat_with_engine();
  }

  const auto reloaded = load(again);

  ASSERT_TRUE(reloaded) << reloaded.error();
  // The comparison allows exactly one entry, so a refused save must not be followed by a line
  // about a restore.
  EXPECT_EQ(logged("kv_slot_cache"), std::vector<std::string>{failure.expected});
  EXPECT_EQ(state_->slot_restore_allowed.load(), failure.allowed_after);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SlotActionFailureTest,
    ::testing::Values(
        SlotFailureCase{"save_404", "save", 404,
                        "KV slot save skipped: slot save returned HTTP 404 Not Found", 0},
        SlotFailureCase{"restore_501", "restore", 501,
                        "KV slot restore skipped: slot restore returned HTTP 501 Not Implemented",
                        0},
        SlotFailureCase{"restore_500", "restore", 500,
                        "KV slot restore skipped: slot restore returned HTTP 500 Internal Server "
                        "Error",
                        1}),
    [](const auto& test_param) { return std::string(test_param.param.name); });

TEST_F(ModelLoadTest, AContextCappedByTheModelsTrainingLoadsAtTheCap) {
  // The double reports a training length of 40960, below the 65536 requested here. The load must
  // succeed at the smaller number and say so in its answer, in the log and in the last progress
  // entry.
  scenario({{"n_ctx_train", 40960}});
  auto capped = request();
  capped.launch.context = 65536;

  const auto loaded = load(capped);

  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded,
            "Model loaded. Effective context 40960 (requested 65536; GGUF training cap). OpenAI "
            "API: http://127.0.0.1:11435/v1");
  EXPECT_EQ(logged("context_capped"),
            std::vector<std::string>{
                "Requested 65536 context tokens, but llama-server capped the model to 40960 "
                "tokens (GGUF training context). The model is usable at 40960; choose a model "
                "trained for 65536 or more tokens to use the full requested context."});
  // The state holds the effective context, not the requested one.
  EXPECT_EQ(state_->context_window.get().value(), 40960u);
  EXPECT_EQ(progress().back().detail,
            "Effective context 40960 (requested 65536; GGUF training cap) · OpenAI API: "
            "http://127.0.0.1:11435/v1");
}

TEST_F(ModelLoadTest, AnEngineThatExitsAtStartReportsTheCauseFromItsLog) {
  // Makes the double exit at start with this text in its log. The expected error quotes the text
  // as the cause, which shows that the loader reads the log after the exit.
  const ScopedEnv failing("FAKE_LLAMA_SERVER_FAIL_WITH", "CUDA error: out of memory");

  const auto loaded = load(request());

  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "llama-server exited with exit code: 1. Cause: CUDA error: out of memory. Engine "
            "log: " + log_path());
  EXPECT_EQ(state_->model_loaded.load(), 0);
}

TEST_F(ModelLoadTest, AnOutOfMemoryExitWithoutAMeasuredProfileEndsTheLadderAtOnce) {
  const ScopedEnv failing("FAKE_LLAMA_SERVER_FAIL_WITH", "CUDA error: out of memory");

  // This goes through drive_model_load, the layer that can retry, instead of a single load as in
  // the test above. The get() blocks this thread, so io_ has to be run by another one.
  const auto loaded =
      asio::co_spawn(io_, drive_model_load(state_, request()), asio::use_future).get();

  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with(
      "llama-server exited with exit code: 1. Cause: CUDA error: out of memory."))
      << loaded.error();
  EXPECT_EQ(logged("engine_start").size(), 1u) << "no profile was admitted, so no retry";
  EXPECT_TRUE(logged("adaptive_prefill").empty());
}

TEST_F(ModelLoadTest, AnEngineNeverHealthyIsStoppedAfterTheLimit) {
  scenario({{"loading_ms", 600000}});
  auto load_request = request();
  // The engine would need ten minutes to load, so this limit of 1.5 seconds ends the wait. In the
  // error text the limit shows as 0 minutes and the small test model as 0 GiB.
  load_request.waits.ready_small = std::chrono::milliseconds{1500};

  const auto loaded = load(load_request);

  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "Model did not become ready after 0 minutes. The 0 GiB GGUF may exceed free RAM or be "
            "blocked during initialization. The loading process was stopped. Prefer a quantized "
            "Q4 GGUF if BF16 exceeds RAM; stop duplicate llama-server processes. See engine log: " +
                log_path());
  EXPECT_EQ(engine_pid(), std::nullopt) << "the engine is stopped";
}

struct UnreadablePropsCase {
  const char* name;
  // A std::string and not a C string, because one case holds a NUL byte, at which a C string would
  // end.
  std::string body;
  const char* reason;
};

void PrintTo(const UnreadablePropsCase& c, std::ostream* os) { *os << c.name; }

class UnreadablePropsTest : public ModelLoadTest,
                            public ::testing::WithParamInterface<UnreadablePropsCase> {};

TEST_P(UnreadablePropsTest, StopsTheEngineAfterTheLastRetry) {
  scenario({{"props_body", GetParam().body}});
  auto load_request = request();
  // With a pause of 1 ms the retries pass quickly. The expected text still speaks of about 60 s,
  // so it does not follow this setting.
  load_request.waits.poll = std::chrono::milliseconds{1};

  const auto loaded = load(load_request);

  const std::string unreadable =
      std::string("Invalid llama-server props response: ") + GetParam().reason;
  ASSERT_FALSE(loaded);
  const std::string stopped =
      "llama-server answered /health but /props stayed unreadable for about 60 s (" + unreadable +
      "). The engine was stopped; verify the runtime build and the engine log: ";
  EXPECT_EQ(loaded.error(), stopped + log_path());
  const std::string first_warning =
      "llama-server answers /health but /props is not readable yet (" + unreadable + "); retry 1.";
  EXPECT_EQ(logged("engine_props").front(), first_warning);
  EXPECT_EQ(engine_pid(), std::nullopt) << "the engine is stopped";
}

// In the first case the JSON text has 46 characters at offsets 0 to 45, so the appended NUL stands
// at offset 46. In the second the 512 arrays lie inside the outer object, which makes 513 levels,
// one more than the limit; 511 arrays would still fit.
INSTANTIATE_TEST_SUITE_P(
    Bodies, UnreadablePropsTest,
    ::testing::Values(
        UnreadablePropsCase{"NulByte",
                            std::string(R"({"default_generation_settings":{"n_ctx":8192}})") + '\0',
                            "NUL byte at offset 46"},
        UnreadablePropsCase{"NestedTooDeep",
                            R"({"default_generation_settings":{"n_ctx":8192},"deep":)" +
                                std::string(512, '[') + std::string(512, ']') + "}",
                            "nesting deeper than 512 levels"}),
    [](const auto& test_param) { return std::string(test_param.param.name); });

TEST_F(ModelLoadTest, AnUnloadDuringTheReadinessWaitCancelsTheLoad) {
  scenario({{"loading_ms", 600000}});
  auto pending = start_load(request());
  std::optional<std::uint32_t> pid;
  // Polls for up to 10 seconds, 400 times 25 ms, until the engine is in the slot. An unload before
  // that point would test a cancellation ahead of the launch, not one during the readiness wait.
  for (int i = 0; i < 400 && !pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{25});
    pid = engine_pid();
  }
  ASSERT_TRUE(pid) << "the engine was started";

  // The epoch must advance before the engine is stopped. In the other order the waiting load could
  // find its engine gone while the epoch still matches, and report a failed start instead of the
  // cancellation.
  state_->load_epoch.fetch_add(1);
  ASSERT_TRUE(stop_managed_llama_server(*state_));
  const auto loaded = pending.get();

  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Model load cancelled by Unload.");
  EXPECT_FALSE(process_exists(*pid));
}

TEST_F(ModelLoadTest, AnEpochAdvancedBeforeTheLoadCancelsItBeforeMemoryCleanup) {
  // The request is built before the epoch advances and so belongs to the older one. The load must
  // notice this before it cleans up memory or launches an engine, hence the empty slot at the end.
  auto stale = request();
  state_->load_epoch.fetch_add(1);

  const auto loaded = load(stale);

  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Model load cancelled before memory cleanup.");
  EXPECT_EQ(engine_pid(), std::nullopt);
}

}  // namespace
}  // namespace vellumo::engine

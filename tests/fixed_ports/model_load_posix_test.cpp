// The whole model load against the test engine started as llama-server: the command line it
// receives, the texts of a failed start, the adaptive-prefill ladder's retries, the reuse of a
// healthy engine and cancellation.
#include "engine/model_load.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/hashing.h"
#include "base/http_client.h"
#include "core/app_paths.h"
#include "core/runtime_state.h"
#include "engine/available_physical_ram.h"
#include "engine/engine_launch.h"
#include "engine/engine_log_path.h"
#include "engine/engine_port.h"
#include "engine/engine_stop.h"
#include "engine/gpu_lease.h"
#include "engine/last_model_file.h"
#include "engine/measured_checkpoint_settings.h"
#include "engine/model_load_ladder.h"
#include "engine/plan_units.h"
#include "engine/slot_cache.h"
#include "fakes/fake_nvidia_smi.h"
#include "fakes/runtime_step_fixture.h"
#include "support/file_text.h"
#include "support/gguf_builder.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::ProgressSeen;
using testing::ScopedEnv;

bool process_exists(std::uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

class ModelLoadTest : public testing::RuntimeStepFixture {
 protected:
  void SetUp() override {
    RuntimeStepFixture::SetUp();
    serve({});
    model_ = root() / "my models" / "it's a model.gguf";
    fs::create_directories(model_.parent_path());
    std::ofstream(model_, std::ios::binary) << "GGUF" << std::string(4092, '\0');
    ASSERT_TRUE(state_->backend_config.write(
        [](core::BackendConfig& config) { config.llama_server_path = VELLUMO_FAKE_ENGINE; }));
    ASSERT_TRUE(state_->vgpu_config.write([](gpu::VgpuConfig& config) { config.mode = "cpu-ram"; }));
  }

  void TearDown() override {
    if (state_) {
      (void)stop_managed_llama_server(*state_);
    }
    RuntimeStepFixture::TearDown();
  }

  ModelLoadRequest request() const {
    ModelLoadRequest load{.launch = {.model_path = model_.string(),
                                     .context = 8192,
                                     .parallel_slots = 1,
                                     .speculative_mode = "none",
                                     .performance_mode = "auto"},
                          .request_id = "req-7",
                          .load_epoch = state_->load_epoch.load()};
    load.waits.poll = std::chrono::milliseconds{50};
    load.waits.memory_release = std::chrono::milliseconds{10};
    return load;
  }

  std::future<Result<std::string>> start_load(ModelLoadRequest load) {
    return asio::co_spawn(io_, load_llama_server_model(state_, std::move(load), slot_),
                          asio::use_future);
  }

  Result<std::string> load(ModelLoadRequest load) { return start_load(std::move(load)).get(); }

  // A CPU launch of the test model, without the load's plan steps.
  EngineLaunchInputs plain_launch() const {
    return {.executable = VELLUMO_FAKE_ENGINE,
            .model_path = model_,
            .model_name = "it's a model.gguf",
            .context = 8192,
            .total_context = 8192,
            .plan = {.gpu_offload = "CPU only",
                     .kv_cache = "f16",
                     .threads = 2,
                     .threads_batch = 2,
                     .batch_size = 512,
                     .ubatch_size = 128,
                     .parallel_slots = 1,
                     .speculative_mode = "none"}};
  }

  Result<LaunchedEngine> launch(EngineLaunchInputs inputs) {
    return asio::co_spawn(io_,
                          launch_engine(state_, std::move(inputs), {.name = "it's a model.gguf"},
                                        state_->load_epoch.load(), "req-3"),
                          asio::use_future)
        .get();
  }

  // The engine's scenario, handed to it through its environment.
  void scenario(const nlohmann::json& body) {
    const auto path = root() / "scenario.json";
    std::ofstream(path) << body.dump();
    scenario_env_.emplace("FAKE_LLAMA_SERVER_SCENARIO", path.c_str());
  }

  std::optional<std::uint32_t> engine_pid() {
    const auto child = engine_child_pid(*state_, 0);
    return child ? std::optional(child->second) : std::nullopt;
  }

  std::string log_path() const { return engine_log_path().value().string(); }

  // The messages of the inference-log entries at `stage`, oldest first.
  std::vector<std::string> logged(const std::string& stage) {
    std::vector<std::string> messages;
    for (const auto& entry : state_->inference_log.get().value().copy_entries()) {
      if (entry.stage == stage) {
        messages.push_back(entry.message);
      }
    }
    return messages;
  }

  // One answered chat on the running engine, so its slot 0 holds tokens.
  void chat_with_engine() {
    HttpRequest chat{.method = "POST",
                     .url = "http://127.0.0.1:" +
                            std::to_string(state_->engine_port.read().value()) +
                            "/v1/chat/completions",
                     .headers = {{"Content-Type", "application/json"}},
                     .body = R"({"messages":[{"role":"user","content":"hello there"}]})"};
    const auto answer =
        asio::co_spawn(io_, state_->http->request(std::move(chat)), asio::use_future).get();
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->status, 200);
  }

  // The slot file of this test's model at 8192 tokens for the stored plan's KV type.
  fs::path slot_file() {
    const auto plan = state_->runtime_plan.get().value().value();
    return slot_cache_dir().value() / slot_cache_file_name(model_, 8192, plan.kv_cache);
  }

  fs::path model_;
  std::uint8_t slot_ = 9;
  std::optional<ScopedEnv> scenario_env_;
};

TEST_F(ModelLoadTest, CpuRamLoadLaunchesTheEngineWithItsCommandLineAndServesIt) {
  const auto record = root() / "launch.json";
  const ScopedEnv record_env("FAKE_LLAMA_SERVER_LAUNCH_RECORD", record.c_str());

  const auto loaded = load(request());

  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, "Model loaded. Context 8192. OpenAI API: http://127.0.0.1:11435/v1");
  EXPECT_EQ(slot_, 2);
  const auto plan = state_->runtime_plan.get().value().value();
  const auto port = state_->engine_port.read().value();
  const auto launch = nlohmann::json::parse(std::ifstream(record));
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
  EXPECT_EQ(launch.at("env").at("CUDA_VISIBLE_DEVICES"), "-1");

  const auto seen = progress();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 3].percent, 94);
  EXPECT_EQ(seen[seen.size() - 2], (ProgressSeen{"Starting model", 95,
                                                 "Launching llama-server for " + model_.string()}));
  EXPECT_EQ(seen.back(), (ProgressSeen{"Model ready", 100,
                                       "Context 8192 · OpenAI API: http://127.0.0.1:11435/v1"}));
  EXPECT_EQ(state_->model_loaded.load(), 1);
  const auto saved = engine::load_last_model_request();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->model_path, model_.string());
  EXPECT_EQ(saved->gpu_profile, "cpu-ram");
  EXPECT_EQ(state_->backend_config.get().value().base_url,
            "http://127.0.0.1:" + std::to_string(port) + "/v1");
}

TEST_F(ModelLoadTest, TheSameLaunchOnAHealthyEngineIsReusedWithoutASpawn) {
  ASSERT_TRUE(load(request()));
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
  again.skip_reuse = true;

  ASSERT_TRUE(load(again));

  EXPECT_FALSE(process_exists(first)) << "the previous engine is ended and reaped";
  EXPECT_NE(engine_pid(), first);
}

TEST_F(ModelLoadTest, TheLaunchStopsAndReapsAChildStillRecordedBeforeItSpawns) {
  auto prior = platform::spawn_process({.program = VELLUMO_TEST_CHILD, .args = {"sleep", "600000"}});
  ASSERT_TRUE(prior) << prior.error();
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
  inputs.gpu_lease = std::move(lease.lease);

  const auto launched = launch(std::move(inputs));

  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::busy) << "the engine process holds it";
  ASSERT_TRUE(stop_managed_llama_server(*state_));
  EXPECT_EQ(acquire_gpu_lease().state, GpuLeaseState::acquired);
}

TEST_F(ModelLoadTest, WithoutTheSlotCacheTheEngineGetsNoSlotFolder) {
  const auto record = root() / "launch.json";
  const ScopedEnv record_env("FAKE_LLAMA_SERVER_LAUNCH_RECORD", record.c_str());
  const ScopedEnv no_slot_cache("VELLUMO_NO_SLOT_CACHE", "0");

  ASSERT_TRUE(load(request()));

  const auto argv = nlohmann::json::parse(std::ifstream(record)).at("argv");
  EXPECT_EQ(std::ranges::count(argv, "--slot-save-path"), 0) << argv.dump();
}

TEST_F(ModelLoadTest, TheRunningEnginesSlotIsSavedBeforeAReloadAndRestoredIntoTheNewEngine) {
  ASSERT_TRUE(load(request()));
  EXPECT_TRUE(logged("kv_slot_cache").empty()) << "no slot file to restore yet";
  chat_with_engine();
  auto again = request();
  again.skip_reuse = true;

  const auto reloaded = load(again);

  ASSERT_TRUE(reloaded) << reloaded.error();
  std::ifstream count(slot_file().string() + ".tokens");
  std::uint64_t tokens = 0;
  ASSERT_TRUE(count >> tokens);
  EXPECT_GT(tokens, 0u);
  EXPECT_EQ(fs::file_size(slot_file()), 36 + 530 * tokens) << "the engine wrote its slot there";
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
  std::string expected;
  std::uint8_t allowed_after;
};

void PrintTo(const SlotFailureCase& c, std::ostream* out) { *out << c.name; }

class SlotActionFailureTest : public ModelLoadTest,
                              public ::testing::WithParamInterface<SlotFailureCase> {};

TEST_P(SlotActionFailureTest, IsLoggedAndTheLoadSucceeds) {
  const auto& failure = GetParam();
  scenario({{"slot_answers", {{{"status", failure.status}}}}});
  ASSERT_TRUE(load(request()));
  auto again = request();
  again.skip_reuse = true;
  if (std::string_view(failure.action) == "restore") {
    ASSERT_TRUE(stop_managed_llama_server(*state_));
    state_->model_loaded.store(0);
    std::ofstream(slot_file(), std::ios::binary) << std::string(36, '\0');
  } else {
    chat_with_engine();
  }

  const auto reloaded = load(again);

  ASSERT_TRUE(reloaded) << reloaded.error();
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
  EXPECT_EQ(state_->context_window.get().value(), 40960u);
  EXPECT_EQ(progress().back().detail,
            "Effective context 40960 (requested 65536; GGUF training cap) · OpenAI API: "
            "http://127.0.0.1:11435/v1");
}

// A small GGUF with a complete tokenizer, so a draft beside it passes the pairing checks.
void write_tokenized_gguf(const fs::path& path) {
  testing::GgufBuilder file;
  file.entries = {testing::gguf_string_entry("general.architecture", "qwen3moe"),
                  testing::gguf_string_entry("tokenizer.ggml.model", "gpt2"),
                  testing::gguf_string_entry("tokenizer.ggml.pre", "qwen2"),
                  testing::gguf_strings_entry("tokenizer.ggml.tokens", {"a", "b", "c", "d"}),
                  testing::gguf_strings_entry("tokenizer.ggml.merges", {"a b"}),
                  testing::gguf_strings_entry("tokenizer.ggml.token_type", {"1"}),
                  testing::gguf_u32_entry("tokenizer.ggml.eos_token_id", 2)};
  testing::write_text(path, file.bytes());
}

TEST_F(ModelLoadTest, AnMtpSidecarOnABuildThatDoesNotAdvertiseItLeavesTheRunningModel) {
  ASSERT_TRUE(load(request()));
  const auto running = engine_pid();
  const auto folder = root() / "qwen4";
  const auto main_model = folder / "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
  const auto sidecar = folder / "mtp-Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf";
  write_tokenized_gguf(main_model);
  write_tokenized_gguf(sidecar);
  const auto old_build = root() / "old-build" / "llama-server";
  testing::write_text(old_build, "#!/bin/sh\necho 'usage: llama-server --spec-draft-model FNAME'\n");
  fs::permissions(old_build, fs::perms::owner_all);
  ASSERT_TRUE(state_->backend_config.write(
      [&](core::BackendConfig& config) { config.llama_server_path = old_build.string(); }));
  auto mtp = request();
  mtp.launch.model_path = main_model.string();
  mtp.launch.speculative_decoding = true;
  mtp.launch.speculative_mode = "mtp";
  mtp.launch.draft_model_path = sidecar.string();
  mtp.launch.draft_tokens = 3;

  const auto loaded = load(mtp);

  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "Installed llama-server does not advertise MTP sidecar support; current model left "
            "unchanged.");
  EXPECT_EQ(engine_pid(), running);
  EXPECT_EQ(state_->model_loaded.load(), 1);
}

TEST_F(ModelLoadTest, AnEngineThatExitsAtStartReportsTheCauseFromItsLog) {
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

  const auto loaded =
      asio::co_spawn(io_, load_through_ladder(state_, request(), [] { return true; }),
                     asio::use_future)
          .get();

  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with(
      "llama-server exited with exit code: 1. Cause: CUDA error: out of memory."))
      << loaded.error();
  EXPECT_EQ(logged("engine_start").size(), 1u) << "no profile was admitted, so no retry";
  EXPECT_TRUE(logged("adaptive_prefill").empty());
}

// The measured adaptive-prefill launch: the Talvo-v2 file on the pinned P100 at 125 W (its
// cooling verified, "single"), 65536 tokens with flash attention, an engine folder whose eight
// files are pinned by measured-checkpoint.json, planned for an 8-core, 16-thread processor.
struct LadderCase {
  const char* name;
  const char* engine_exit_line;
  std::vector<std::string> prefill_entries;  // the "adaptive_prefill" messages, in order
  std::vector<std::string> batches;          // each attempt's "Turbo Fit plan" batch sizes
};

void PrintTo(const LadderCase& c, std::ostream* out) { *out << c.name; }

class MeasuredPrefillLadderTest : public ModelLoadTest,
                                  public ::testing::WithParamInterface<LadderCase> {
 protected:
  void SetUp() override {
    ModelLoadTest::SetUp();
    smi_.script("inventory", {.output = "GPU-p100, Tesla P100-PCIE-16GB, 16384, 500, 15884\n"});
    smi_.script("memory", {.output = "GPU-p100, Tesla P100-PCIE-16GB, 16384, 15884\n"});
    smi_.script("sensors", {.output = "GPU-p100, Tesla P100-PCIE-16GB, 40, 0, 500, 16384, Not "
                                      "Active, Not Active, 1328, 715, 125.00, 125.00, 250.00, "
                                      "15884\n"});
    ASSERT_TRUE(state_->vgpu_config.write([](gpu::VgpuConfig& config) {
      config.mode = "single";
      config.p100_cooling_verified = true;
    }));
    const auto engine = root() / "measured build" / "llama-server.exe";
    fs::create_directories(engine.parent_path());
    fs::copy_file(VELLUMO_FAKE_ENGINE, engine);
    nlohmann::json digests = nlohmann::json::array();
    for (const auto name : kPrefillEngineFiles) {
      const auto file = engine.parent_path() / name;
      if (name != kPrefillEngineFiles.front()) {
        testing::write_text(file, std::string(name) + " of the measured build");
      }
      digests.push_back(sha256_hex(testing::read_text(file).value()));
    }
    ASSERT_TRUE(state_->backend_config.write(
        [&](core::BackendConfig& config) { config.llama_server_path = engine.string(); }));
    talvo_ = root() / "talvo" / "Talvo-v2-Q4_K_M.gguf";
    testing::write_text(talvo_, "GGUF" + std::string(8188, '\0'));
    fs::last_write_time(talvo_, std::chrono::file_clock::from_sys(
                                    std::chrono::sys_seconds{std::chrono::seconds{1767225600}}));
    testing::write_text(core::app_data_file("measured-checkpoint.json").value(),
                        nlohmann::json{{"checkpointBytes", 8192}, {"engineDigests", digests}}
                            .dump());
  }

  ModelLoadRequest measured_request() const {
    auto load = request();
    load.launch.model_path = talvo_.string();
    load.launch.context = 65536;
    load.launch.flash_attention = true;
    load.processors = ProcessorCounts{.logical_cpus = 16, .physical_cpus = 8};
    return load;
  }

  // The batch sizes of each "Turbo Fit plan" stage reported, as "<batch>/<micro-batch>".
  std::vector<std::string> planned_batches() const {
    std::vector<std::string> batches;
    for (const auto& seen : progress()) {
      const auto at = seen.detail.find(" · batch ");
      if (seen.stage == "Turbo Fit plan" && at != std::string::npos) {
        const auto from = at + std::string_view(" · batch ").size();
        batches.push_back(seen.detail.substr(from, seen.detail.find(' ', from) - from));
      }
    }
    return batches;
  }

  testing::FakeNvidiaSmi smi_;
  fs::path talvo_;
};

TEST_P(MeasuredPrefillLadderTest, AnEngineExitStepsDownOnlyWhenTheProfileCausedIt) {
  if (available_physical_ram().bytes < 12 * kGiB) {
    GTEST_SKIP() << "the admission needs 12 GiB of available host RAM";
  }
  const auto& c = GetParam();
  const ScopedEnv failing("FAKE_LLAMA_SERVER_FAIL_WITH", c.engine_exit_line);

  const auto loaded =
      asio::co_spawn(io_, load_through_ladder(state_, measured_request(), [] { return true; }),
                     asio::use_future)
          .get();

  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("llama-server exited with exit code: 1. Cause: "))
      << loaded.error();
  EXPECT_EQ(logged("adaptive_prefill"), c.prefill_entries);
  EXPECT_EQ(planned_batches(), c.batches);
  EXPECT_EQ(logged("engine_start").size(), c.batches.size());
  if (const auto pid = engine_pid()) {
    EXPECT_FALSE(process_exists(*pid)) << "the last engine exited and was reaped";
  }
  EXPECT_EQ(state_->model_loaded.load(), 0);
}

const std::string kAdmitted4096 =
    "Adaptive prefill: measured Talvo/P100 4096/1024 profile selected; original cache budget, "
    "context, placement and 125W retained.";

INSTANTIATE_TEST_SUITE_P(
    Exits, MeasuredPrefillLadderTest,
    ::testing::Values(
        LadderCase{"OutOfMemory",
                   "CUDA error: out of memory",
                   {kAdmitted4096,
                    "Measured 4096/1024 prefill profile could not start safely; retrying "
                    "2048/512 profile.",
                    "Adaptive prefill: measured Talvo/P100 2048/512 profile selected; original "
                    "cache budget, context, placement and 125W retained.",
                    "Measured 2048/512 prefill profile could not start safely; retrying the "
                    "original 1024/256 runtime plan."},
                   {"4096/1024", "2048/512", "1024/256"}},
        LadderCase{"ModelFileDamaged",
                   "llama_model_load: error loading model: tensor data is not within the file "
                   "bounds",
                   {kAdmitted4096},
                   {"4096/1024"}}),
    [](const auto& test_param) { return std::string(test_param.param.name); });

TEST_F(ModelLoadTest, AnEngineNeverHealthyIsStoppedAfterTheLimit) {
  scenario({{"loading_ms", 600000}});
  auto load_request = request();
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

TEST_F(ModelLoadTest, AnUnloadDuringTheReadinessWaitCancelsTheLoad) {
  scenario({{"loading_ms", 600000}});
  auto pending = start_load(request());
  std::optional<std::uint32_t> pid;
  for (int i = 0; i < 400 && !pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{25});
    pid = engine_pid();
  }
  ASSERT_TRUE(pid) << "the engine was started";

  state_->load_epoch.fetch_add(1);
  ASSERT_TRUE(stop_managed_llama_server(*state_));
  const auto loaded = pending.get();

  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Model load cancelled by Unload.");
  EXPECT_FALSE(process_exists(*pid));
}

TEST_F(ModelLoadTest, AnEpochAdvancedBeforeTheLoadCancelsItBeforeMemoryCleanup) {
  auto stale = request();
  state_->load_epoch.fetch_add(1);

  const auto loaded = load(stale);

  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Model load cancelled before memory cleanup.");
  EXPECT_EQ(engine_pid(), std::nullopt);
}

}  // namespace
}  // namespace vellumo::engine

// The whole model load against the test engine started as llama-server: the command line it
// receives, the texts of a failed start, the reuse of a healthy engine and cancellation.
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

#include "core/runtime_state.h"
#include "engine/engine_launch.h"
#include "engine/engine_log_path.h"
#include "engine/engine_port.h"
#include "engine/engine_stop.h"
#include "engine/last_model_file.h"
#include "fakes/runtime_step_fixture.h"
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
      "--load-mode", "mmap"};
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
  EngineLaunchInputs inputs{.executable = VELLUMO_FAKE_ENGINE,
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

  const auto launched =
      asio::co_spawn(io_,
                     launch_engine(state_, std::move(inputs), {.name = "it's a model.gguf"},
                                   state_->load_epoch.load(), "req-3"),
                     asio::use_future)
          .get();

  ASSERT_TRUE(launched) << launched.error();
  EXPECT_FALSE(process_exists(prior_pid)) << "the prior child is ended and reaped";
  EXPECT_EQ(engine_pid(), launched->pid);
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

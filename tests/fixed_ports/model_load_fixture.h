#pragma once
// The model load's frame: a runtime step with the test engine as the configured llama-server,
// a small model file in a folder whose name has a blank and an apostrophe, CPU-only GPU
// settings, and the helpers that load, launch and inspect the engine. Engines of the fixed port
// range: only suites holding the fixed-port lock may use it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/http_client/http_client.h"
#include "core/runtime_state.h"
#include "engine/kv_cache/slot_cache.h"
#include "engine/load/model_load.h"
#include "engine/process/engine_launch.h"
#include "engine/process/engine_log_path.h"
#include "engine/process/engine_port.h"
#include "engine/process/engine_stop.h"
#include "fakes/runtime_step_fixture.h"
#include "support/temp_app_data.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {

class ModelLoadTest : public vellumo::testing::RuntimeStepFixture {
 protected:
  void SetUp() override {
    RuntimeStepFixture::SetUp();
    serve({});
    model_ = root() / "my models" / "it's a model.gguf";
    std::filesystem::create_directories(model_.parent_path());
    std::ofstream(model_, std::ios::binary) << "GGUF" << std::string(4092, '\0');
    ASSERT_TRUE(state_->backend_config.write(
        [](core::BackendConfig& config) { config.llama_server_path = VELLUMO_FAKE_ENGINE; }));
    ASSERT_TRUE(
        state_->vgpu_config.write([](gpu::VgpuConfig& config) { config.mode = "cpu-ram"; }));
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
    return boost::asio::co_spawn(io_, load_llama_server_model(state_, std::move(load), slot_),
                                 boost::asio::use_future);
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
    return boost::asio::co_spawn(
               io_,
               launch_engine(state_, std::move(inputs), {.name = "it's a model.gguf"},
                             state_->load_epoch.load(), "req-3"),
               boost::asio::use_future)
        .get();
  }

  // The engine's scenario, handed to it through its environment.
  void scenario(const nlohmann::json& body) {
    const auto path = root() / "scenario.json";
    std::ofstream(path) << body.dump();
    scenario_env_.emplace("FAKE_LLAMA_SERVER_SCENARIO", path.string().c_str());
  }

  std::optional<std::uint32_t> engine_pid() {
    const auto child = engine_child_pid(*state_, 0);
    return child ? std::optional(child->second) : std::nullopt;
  }

  std::string log_path() const { return engine_log_path().value().string(); }

  // The messages of the inference-log entries at `stage`, oldest first.
  std::vector<std::string> logged(const std::string& stage) {
    return engine::testing::stage_messages(*state_, stage);
  }

  // One answered chat on the running engine, so its slot 0 holds tokens.
  void chat_with_engine() {
    HttpRequest chat{
        .method = "POST",
        .url = "http://127.0.0.1:" + std::to_string(state_->engine_port.read().value()) +
               "/v1/chat/completions",
        .headers = {{"Content-Type", "application/json"}},
        .body = R"({"messages":[{"role":"user","content":"hello there"}]})"};
    const auto answer =
        boost::asio::co_spawn(io_, state_->http->request(std::move(chat)), boost::asio::use_future)
            .get();
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->status, 200);
  }

  // The slot file of this test's model at 8192 tokens for the stored plan's KV type.
  std::filesystem::path slot_file() {
    const auto plan = state_->runtime_plan.get().value().value();
    return slot_cache_dir().value() / slot_cache_file_name(model_, 8192, plan.kv_cache);
  }

  std::filesystem::path model_;
  std::uint8_t slot_ = 9;
  std::optional<vellumo::testing::ScopedEnv> scenario_env_;
};

}  // namespace vellumo::engine

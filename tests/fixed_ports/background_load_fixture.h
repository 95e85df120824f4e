#pragma once
// The engine host's own loads: a runtime step with the test engine as the configured
// llama-server, a small model file and CPU-only GPU settings, and the helpers that run the
// background tasks and read what the engine was launched with. Engines of the fixed port range:
// only suites holding the fixed-port lock may use it.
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

#include "core/runtime_state.h"
#include "engine/load/model_load.h"
#include "engine/process/engine_stop.h"
#include "fakes/runtime_step_fixture.h"
#include "support/eventually.h"
#include "support/temp_app_data.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {

inline constexpr const char* kModelName = "restored.gguf";

class BackgroundLoadTest : public vellumo::testing::RuntimeStepFixture {
 protected:
  void SetUp() override {
    RuntimeStepFixture::SetUp();
    serve({});
    model_ = root() / "models" / kModelName;
    std::filesystem::create_directories(model_.parent_path());
    std::ofstream(model_, std::ios::binary) << "GGUF" << std::string(4092, '\0');
    ASSERT_TRUE(state_->backend_config.write(
        [](core::BackendConfig& config) { config.llama_server_path = VELLUMO_FAKE_ENGINE; }));
    mode("cpu-ram");
    waits_.poll = std::chrono::milliseconds{50};
    waits_.memory_release = std::chrono::milliseconds{10};
    record_ = root() / "launch.json";
  }

  void TearDown() override {
    if (state_) {
      EXPECT_TRUE(vellumo::testing::eventually([&] { return state_->load_busy.load() == 0; }));
      (void)stop_managed_llama_server(*state_);
    }
    RuntimeStepFixture::TearDown();
  }

  void mode(const std::string& gpu_mode) {
    ASSERT_TRUE(state_->vgpu_config.write([&](gpu::VgpuConfig& c) { c.mode = gpu_mode; }));
  }

  LoadedModelRequest launch() const {
    return {.model_path = model_.string(),
            .context = 8192,
            .parallel_slots = 1,
            .speculative_mode = "none",
            .performance_mode = "auto"};
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }

  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
  }

  std::optional<std::uint32_t> engine_pid() {
    const auto child = engine_child_pid(*state_, 0);
    return child ? std::optional(child->second) : std::nullopt;
  }

  std::vector<std::string> messages(const std::string& stage) {
    return engine::testing::stage_messages(*state_, stage);
  }

  // The command line and environment of the last engine launch.
  nlohmann::json last_launch() const { return nlohmann::json::parse(std::ifstream(record_)); }

  void scenario(const nlohmann::json& body) {
    const auto path = root() / "scenario.json";
    std::ofstream(path) << body.dump();
    scenario_env_.emplace("FAKE_LLAMA_SERVER_SCENARIO", path.string().c_str());
  }

  std::filesystem::path model_;
  std::filesystem::path record_;
  LoadTiming waits_;
  std::optional<vellumo::testing::ScopedEnv> scenario_env_;
};

}  // namespace vellumo::engine

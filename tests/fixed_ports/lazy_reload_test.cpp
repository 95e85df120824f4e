// A chat for the saved model while no engine runs: the gateway's lazy reload launches the test
// engine as llama-server through the whole model load, and the chat is answered by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/runtime_state.h"
#include "engine/process/engine_port.h"
#include "engine/process/engine_stop.h"
#include "support/recording_event_sink.h"
#include "unit/chat/chat_frame_fixture.h"

namespace vellumo::chat {
namespace {

namespace fs = std::filesystem;
using api::testing::Reply;
using testing::ChatFrameFixture;

class LazyReloadTest : public ChatFrameFixture {
 protected:
  void TearDown() override {
    if (state_) {
      (void)engine::stop_managed_llama_server(*state_);
    }
    ChatFrameFixture::TearDown();
  }

  void expect_reload_answers(std::uint16_t engine_port, std::string stale_base_url);
};

// The chat for an idle-unloaded model that the reload launches on `engine_port`, while the
// backend still names `stale_base_url`; the chat must reach the launched engine.
void LazyReloadTest::expect_reload_answers(std::uint16_t engine_port, std::string stale_base_url) {
  ASSERT_TRUE(state_->app_handle.set(std::make_shared<vellumo::testing::RecordingEventSink>()));
  const auto model = root() / "models" / "tiny model.gguf";
  fs::create_directories(model.parent_path());
  std::ofstream(model, std::ios::binary) << "GGUF" << std::string(4092, '\0');
  set_backend("local", std::move(stale_base_url));
  ASSERT_TRUE(state_->backend_config.write(
      [](core::BackendConfig& config) { config.llama_server_path = VELLUMO_FAKE_ENGINE; }));
  ASSERT_TRUE(state_->vgpu_config.write([](gpu::VgpuConfig& config) { config.mode = "cpu-ram"; }));
  ASSERT_TRUE(state_->last_model.set(engine::LoadedModelRequest{.model_path = model.string(),
                                                                .context = 4096,
                                                                .speculative_mode = "none",
                                                                .performance_mode = "auto",
                                                                .gpu_profile = "cpu-ram"}));

  const Reply reply = call("chat/completions");

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const auto answer = nlohmann::json::parse(reply.body());
  EXPECT_FALSE(answer.at("choices").at(0).at("message").at("content").get<std::string>().empty());
  EXPECT_EQ(state_->model_loaded.load(), 1);
  EXPECT_EQ(state_->engine_port.read().value(), engine_port);
  EXPECT_TRUE(engine::engine_child_pid(*state_, 0).has_value()) << "the launched engine is managed";
  EXPECT_TRUE(engine_->requests().empty()) << "the chat reached the launched engine";
  ASSERT_TRUE(find_entry("req-2", "model_ready").has_value());
}

TEST_F(LazyReloadTest, AChatForAnIdleUnloadedModelLaunchesTheEngineAndIsAnswered) {
  // As an idle unload leaves it: the backend still names the port the stopped engine had,
  // the first free one of the engine range, which the reload picks again.
  const auto engine_port = engine::pick_free_engine_port();
  ASSERT_TRUE(engine_port) << engine_port.error();
  expect_reload_answers(*engine_port, testing::loopback_base_url(*engine_port));
}

TEST_F(LazyReloadTest, AReloadOnAnotherPortSendsTheChatToTheLaunchedEngine) {
  // The backend names an engine that still answers on another port (the fixture's upstream
  // double): the chat must go where the reload launched the model, not to the old address.
  const auto engine_port = engine::pick_free_engine_port();
  ASSERT_TRUE(engine_port) << engine_port.error();
  expect_reload_answers(*engine_port, testing::loopback_base_url(engine_->port()));
}

}  // namespace
}  // namespace vellumo::chat

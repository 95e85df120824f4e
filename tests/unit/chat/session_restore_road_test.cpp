// Session snapshots on the chat road, over real loopback HTTP through the gateway to the test
// engine: conversations A, B, A on a one-slot engine save and restore the slot at each switch;
// with two slots nothing is saved or restored.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_frame_fixture.h"
#include "engine/kv_cache/slot_cache.h"
#include "fakes/fake_engine.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using testing::ChatFrameFixture;
using vellumo::testing::ScopedEnv;

std::string conversation(const std::string& opening) {
  return json{{"messages", json::array({{{"role", "system"}, {"content", "You code."}},
                                        {{"role", "user"}, {"content", opening}}})}}
      .dump();
}

class SessionRestoreRoadTest : public ChatFrameFixture,
                               public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  nlohmann::ordered_json engine_scenario() const override { return {{"slots", GetParam()}}; }
  // The slot folder exists before the engine starts, as the launch makes it.
  std::vector<std::string> engine_arguments() const override {
    const auto folder = engine::slot_cache_dir().value();
    std::filesystem::create_directories(folder);
    return {"--slot-save-path", folder.string()};
  }

  void SetUp() override {
    ChatFrameFixture::SetUp();
    ASSERT_TRUE(state_->loaded_model.set(engine::LoadedModelRequest{
        .model_path = (root() / "model.gguf").string(), .context = 8192,
        .parallel_slots = GetParam()}));
    ASSERT_TRUE(state_->runtime_plan.set(
        engine::RuntimePlan{.kv_cache = "q8_0", .parallel_slots = GetParam()}));
    ASSERT_TRUE(state_->backend_config.write([](core::BackendConfig& config) {
      config.llama_server_path = VELLUMO_FAKE_ENGINE;
    }));
    state_->model_loaded = 1;
  }

  // "<action> <conversation>" of each slot action the engine received, oldest first; the
  // conversation is "A" or "B" by the key the first restore step gave each.
  std::vector<std::string> slot_actions() const {
    std::vector<std::string> actions;
    for (const auto& request : engine_->requests()) {
      if (request.target.starts_with("/slots/0?action=")) {
        const std::string action = request.target.substr(16);
        const std::string file = json::parse(request.body).at("filename");
        actions.push_back(action + " " + file.substr(5, 64));
      }
    }
    return actions;
  }

  // "<request id> <message>" of each session cache entry, every number in the message as "N".
  std::vector<std::string> session_messages() {
    std::vector<std::string> found;
    for (const auto& entry : log_entries()) {
      if (entry.stage != "session_kv_cache") {
        continue;
      }
      std::string message;
      for (const char c : entry.message) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit) {
          message.push_back(c);
        } else if (message.empty() || message.back() != 'N') {
          message.push_back('N');
        }
      }
      found.push_back(entry.request_id + " " + message);
    }
    return found;
  }

  ScopedEnv session_switch_{"VELLUMO_SESSION_SLOT_CACHE", "1"};
  ScopedEnv no_slot_cache_{"VELLUMO_NO_SLOT_CACHE", nullptr};
};

TEST_P(SessionRestoreRoadTest, ConversationsTakingTurnsSaveAndRestoreTheSlot) {
  for (const char* opening : {"Conversation A", "Conversation B", "Conversation A"}) {
    const auto reply = call("chat/completions", conversation(opening));
    ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  }
  const auto actions = slot_actions();
  if (GetParam() != 1) {
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(session_messages().empty());
    return;
  }
  ASSERT_EQ(actions.size(), 3u);
  const std::string a = actions[0].substr(5);
  const std::string b = actions[1].substr(5);
  EXPECT_NE(a, b);
  EXPECT_EQ(actions, (std::vector<std::string>{"save " + a, "save " + b, "restore " + a}));
  EXPECT_EQ(session_messages(),
            (std::vector<std::string>{
                "req-1 Session KV cache miss; using ordinary prefix prefill",
                "req-2 Checkpointed N KV tokens for the previous conversation",
                "req-2 Session KV cache miss; using ordinary prefix prefill",
                "req-3 Checkpointed N KV tokens for the previous conversation",
                "req-3 Loaded N saved KV tokens; actual prefix reuse awaits engine token "
                "verification"}));
}

INSTANTIATE_TEST_SUITE_P(Slots, SessionRestoreRoadTest, ::testing::Values(1u, 2u),
                         [](const auto& test_param) { return std::to_string(test_param.param) + "Slots"; });

}  // namespace
}  // namespace vellumo::chat

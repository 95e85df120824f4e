// Whether a request's model is the one the managed local engine has loaded, and the route
// checks it rests on.
#include "chat/gates/local_model_check.h"

#include <gtest/gtest.h>

#include <string>

#include "chat/gates/backend_route.h"
#include "support/test_state.h"

namespace vellumo::chat {
namespace {

// Checks when a request's model counts as the one loaded in the managed local engine. Each case
// stores an engine port, a backend configuration and a model path in a RuntimeState;
// local_model_matches must then find both the route and the model name in agreement. Further tests
// cover a state without a model, a poisoned lock and the route helpers.
constexpr std::uint16_t kPort = 41234;

struct MatchCase {
  std::string name;
  std::string mode;
  std::string base_url;
  std::string model_path;
  std::string model;
  bool expected;
};

class LocalModelMatchTest : public ::testing::TestWithParam<MatchCase> {
 protected:
  // A failed ASSERT here keeps the test body from running, so a value that was not stored cannot
  // pass for an expected mismatch.
  void SetUp() override {
    ASSERT_TRUE(state_.engine_port.write(kPort));
    ASSERT_TRUE(state_.backend_config.set(
        core::BackendConfig{.mode = core::ConfiguredMode::from_text(GetParam().mode),
                            .base_url = GetParam().base_url}));
    ASSERT_TRUE(
        state_.loaded_model.set(engine::LoadedModelRequest{.model_path = GetParam().model_path}));
  }

  core::RuntimeState state_{vellumo::testing::with_request_queue()};
};

TEST_P(LocalModelMatchTest, ComparesRouteAndModel) {
  EXPECT_EQ(local_model_matches(state_, GetParam().model), GetParam().expected);
}

// Repeats kPort as text, so the two have to change together.
const std::string kBase = "http://127.0.0.1:41234/v1";

// The model name is the file name without folder and ".gguf", compared without regard to case:
// "/models/Qwen3-8B.gguf" matches "qwen3-8b". The host is compared as text, so localhost is not
// taken for 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalModelMatchTest,
    ::testing::Values(
        MatchCase{"Same", "local", kBase, "/models/Qwen3-8B.gguf", "qwen3-8b", true},
        MatchCase{"WindowsPath", "tandrel2", " " + kBase + "// ", R"(C:\m\Tiny.gguf)", "tiny",
                  true},
        MatchCase{"OtherModel", "local", kBase, "/models/a.gguf", "b", false},
        MatchCase{"External", "external", kBase, "/models/a.gguf", "a", false},
        MatchCase{"OtherPort", "local", "http://127.0.0.1:41235/v1", "/models/a.gguf", "a", false},
        MatchCase{"OtherHost", "local", "http://localhost:41234/v1", "/models/a.gguf", "a", false}),
    [](const auto& test_info) { return test_info.param.name; });

TEST(LocalModelMatchLocksTest, NoModelOrAPoisonedLockIsNoMatch) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  ASSERT_TRUE(state.engine_port.write(kPort));
  ASSERT_TRUE(state.backend_config.set(
      core::BackendConfig{.mode = core::BackendMode::local, .base_url = kBase}));
  EXPECT_FALSE(local_model_matches(state, "a"));
  ASSERT_TRUE(state.loaded_model.set(engine::LoadedModelRequest{.model_path = "/m/a.gguf"}));
  // Proves that the state matches before the lock is poisoned, so the refusal below can only come
  // from the lock.
  ASSERT_TRUE(local_model_matches(state, "a"));
  state.engine_port.poison_for_testing();
  EXPECT_FALSE(local_model_matches(state, "a"));
}

TEST(ManagedEngineRouteTest, RecognisesTheManagedEngine) {
  EXPECT_TRUE(core::is_managed_engine_mode(core::BackendMode::local));
  EXPECT_TRUE(core::is_managed_engine_mode(core::BackendMode::tandrel2));
  EXPECT_FALSE(core::is_managed_engine_mode(core::BackendMode::brambledex));
  EXPECT_TRUE(is_managed_engine_base("http://127.0.0.1:41234/v1/", kPort));
  EXPECT_FALSE(is_managed_engine_base("http://127.0.0.1:41234/v1/chat", kPort));
  // Blanks and slashes are both trimmed at the end, even when mixed.
  EXPECT_EQ(trim_trailing_slashes(" http://127.0.0.1:11436/v1// "), "http://127.0.0.1:11436/v1");
  EXPECT_EQ(trim_trailing_slashes(" // "), "");
}

}  // namespace
}  // namespace vellumo::chat

#pragma once
// The chat request frame with the BrambleDex runner as the backend: its double on the fixed
// address 127.0.0.1:51436 (only suites holding the fixed-port lock may use it) and a live
// stand-in for its process, with the desktop credential that verifies the runner.
#include <optional>

#include "fakes/fake_brambledex_runner.h"
#include "unit/chat/chat_frame_fixture.h"

namespace vellumo::chat::testing {

inline constexpr char kDesktopKey[] = "desktop-credential";

class BrambleDexChatFixture : public ChatFrameFixture {
 public:
  void SetUp() override {
    ChatFrameFixture::SetUp();
    ASSERT_TRUE(state_->backend_config.set(
        core::BackendConfig{.mode = core::BackendMode::brambledex,
                            .base_url = vellumo::testing::kBrambleDexRunnerBase,
                            .api_key = kDesktopKey,
                            .model = "brambledex-lab"}));
    live_.emplace(*state_);
  }

  void TearDown() override {
    live_.reset();
    ChatFrameFixture::TearDown();
  }

  vellumo::testing::FakeBrambleDexRunner runner_;
  std::optional<vellumo::testing::LiveRunnerProcess> live_;
};

}  // namespace vellumo::chat::testing

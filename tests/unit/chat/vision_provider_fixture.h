#pragma once
// The frame of the vision tests: a RuntimeState whose Vision settings point at the
// vision-language endpoint double, its shared HTTP client on a run time of its own, a run time
// for the code under test and the inference log, which never shows the key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/http_client/http_client.h"
#include "core/async_runtime.h"
#include "core/inference_log/inference_log_entry.h"
#include "core/runtime_state.h"
#include "fakes/fake_vision_provider.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::chat::testing {

inline constexpr char kVisionKey[] = "sk-vision-0123456789";
inline constexpr char kVisionModel[] = "qwen2.5-vl-7b";

class VisionProviderFixture : public vellumo::testing::TempAppDataTest {
 protected:
  // Vision on at the double with kVisionModel and the key as stored_key_; start_services runs
  // before the run times start.
  void SetUp() override {
    TempAppDataTest::SetUp();
    core::RuntimeStateInit init;
    init.http = HttpClient::create(http_runtime_.executor()).value();
    init.vl_config = VlConfig{true, provider_.base_url(), stored_key_, kVisionModel};
    state_ =
        std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
    start_services();
    http_runtime_.start();
    runtime_.start();
  }

  // What the test serves on runtime_; nothing unless it says so.
  virtual void start_services() {}

  // The key never reaches the log, whatever the test did. The server's tasks keep their
  // references to the state until the run time is gone; the HTTP client's run time outlives
  // them.
  void TearDown() override {
    for (const auto& entry : log_entries()) {
      EXPECT_EQ(core::inference_log_entry_json(entry).dump().find(kVisionKey), std::string::npos);
    }
    provider_.release_chat();
    runtime_.stop();
    state_.reset();
    TempAppDataTest::TearDown();
  }

  void set_vl_config(VlConfig config) { ASSERT_TRUE(state_->vl_config.set(std::move(config))); }

  std::vector<core::InferenceLogEntry> log_entries() {
    return state_->inference_log
        .with([](core::InferenceLogRing& ring) { return ring.copy_entries(); })
        .value();
  }

  // The key as stored, with surrounding white space; it is sent trimmed.
  const std::string stored_key_ = std::string(" ") + kVisionKey + " ";
  vellumo::testing::FakeVisionProvider provider_;
  core::AsyncRuntime http_runtime_{1, 1};
  core::AsyncRuntime runtime_{2, 1};
  std::shared_ptr<core::RuntimeState> state_;
};

}  // namespace vellumo::chat::testing

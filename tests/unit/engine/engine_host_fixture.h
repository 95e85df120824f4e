#pragma once
// The engine host's KV-cache tests: a temporary data folder, a RuntimeState with the shared
// HTTP client and its background tasks on a run time of its own and a pretended disk (100 GiB
// free unless a test sets disk_free_), the test engine saving its slots into the slots folder,
// and a way to await one of the host's coroutines from the test thread.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async_runtime.h"
#include "core/inference_log/inference_log_ring.h"
#include "core/runtime_state.h"
#include "engine/kv_cache/session_snapshot_key.h"
#include "engine/kv_cache/slot_cache.h"
#include "engine/kv_cache/slot_cache_save.h"
#include "fakes/fake_engine.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::engine::testing {

// A conversation key of 64 times `digit`, on one model, engine, context and KV cache type.
inline SessionSnapshotKey key_named(char digit) {
  return SessionSnapshotKey{
      .key = std::string(64, digit), .scope = "m.bin:e.bin", .kv_type = "q8_0", .context = 8192};
}

// The messages of `state`'s inference log entries at `stage`, oldest first.
inline std::vector<std::string> stage_messages(core::RuntimeState& state,
                                               const std::string& stage) {
  std::vector<std::string> found;
  const auto entries = state.inference_log
                           .with([](core::InferenceLogRing& ring) { return ring.copy_entries(); })
                           .value();
  for (const auto& entry : entries) {
    if (entry.stage == stage) {
      found.push_back(entry.message);
    }
  }
  return found;
}

class EngineHostFixture : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    slots_ = slot_cache_dir().value();
    std::filesystem::create_directories(slots_);
    core::RuntimeStateInit init;
    init.http = HttpClient::create(runtime_.executor()).value();
    init.blocking = runtime_.blocking_executor();
    init.executor = runtime_.executor();
    init.disk_free_bytes = [this](const std::filesystem::path&) -> Result<std::uint64_t> {
      return disk_free_.load();
    };
    state_ =
        std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
    runtime_.start();
  }

  void TearDown() override {
    state_.reset();
    engine_.reset();
    runtime_.stop();
    TempAppDataTest::TearDown();
  }

  // Starts the test engine saving into the slots folder (without one with `slot_folder`
  // false) and makes it the state's engine.
  void start_engine(nlohmann::ordered_json scenario = {}, bool slot_folder = true) {
    std::vector<std::string> args;
    if (slot_folder) {
      args = {"--slot-save-path", slots_.string()};
    }
    auto engine = vellumo::testing::FakeEngine::start(scenario, args);
    ASSERT_TRUE(engine) << engine.error();
    engine_.emplace(std::move(*engine));
    ASSERT_TRUE(state_->engine_port.write(engine_->port()));
  }

  // Runs `task` on the async run time and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future)
        .get();
  }

  // The messages of the inference log's entries at `stage`, oldest first.
  std::vector<std::string> messages(const std::string& stage) {
    return stage_messages(*state_, stage);
  }

  // A slot file of the test engine's size for `tokens` tokens.
  void write_engine_slot_file(const std::string& name, std::uint64_t tokens) {
    { std::ofstream created(slots_ / name, std::ios::binary); }
    std::filesystem::resize_file(slots_ / name, 36 + 530 * tokens);
  }

  // Fills the engine's slot 0 with `tokens` tokens by restoring a seed file.
  void fill_slot(std::uint64_t tokens) {
    write_engine_slot_file("seed.bin", tokens);
    ASSERT_EQ(run(llama_slot_action("restore", "seed.bin", *state_->http, engine_->port())),
              Result<std::uint64_t>(tokens));
  }

  std::atomic<std::uint64_t> disk_free_{std::uint64_t{100} << 30};  // the state's disk answer
  core::AsyncRuntime runtime_{2, 2};
  std::shared_ptr<core::RuntimeState> state_;
  std::optional<vellumo::testing::FakeEngine> engine_;
  std::filesystem::path slots_;
};

}  // namespace vellumo::engine::testing

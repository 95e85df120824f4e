#pragma once
// Shared frame of the upstream forwarding tests: a RuntimeState whose shared HTTP client runs
// on an io_context of its own (two threads), test engines, queue tickets and the log.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/queue/request_queue.h"
#include "base/http_client/http_client.h"
#include "core/inference_log/inference_log_entry.h"
#include "core/runtime_state.h"
#include "fakes/fake_engine.h"
#include "support/eventually.h"
#include "support/queue_tickets.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::chat::testing {

// Generous: only for liveness, never for speed.
inline constexpr std::chrono::seconds kLiveness{30};

// True once a condition holds; false when it still fails after kLiveness.
using vellumo::testing::eventually;

class UpstreamTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
    core::RuntimeStateInit init;
    init.http = HttpClient::create(io_.get_executor()).value();
    state_ =
        std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
  }

  // The test's reference to the state goes first, so the HTTP client shuts down on the running
  // io_context; tasks still running then (a native drain) are abandoned with it.
  void TearDown() override {
    state_.reset();
    io_.stop();
    for (std::thread& thread : threads_) {
      thread.join();
    }
    TempAppDataTest::TearDown();
  }

  // The queue's only slot can be taken again by a client at `source`.
  bool slot_free(std::string source = "127.0.0.1") {
    return vellumo::testing::engine_slot_free(*state_->request_queue, std::move(source));
  }

  // Runs `task` on a strand of the io_context and answers its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return wait(spawn(std::move(task)));
  }

  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task),
                                 boost::asio::use_future);
  }

  template <class T>
  T wait(std::future<T> future) {
    if (future.wait_for(kLiveness) != std::future_status::ready) {
      ADD_FAILURE() << "no result within the deadline";
      std::abort();  // the task still references the test's objects
    }
    return future.get();
  }

  static vellumo::testing::FakeEngine start_engine(const nlohmann::ordered_json& scenario = {}) {
    auto engine = vellumo::testing::FakeEngine::start(scenario);
    if (!engine) {
      ADD_FAILURE() << engine.error();
      std::abort();
    }
    return std::move(*engine);
  }

  // A permit of the state's queue that holds the only engine slot.
  api::QueuePermit running_permit(const std::string& request_id) {
    auto admitted = state_->request_queue->admit({.request_id = request_id,
                                                  .source = "127.0.0.1",
                                                  .memory_source = "",
                                                  .client = "internal"},
                                                 1);
    EXPECT_TRUE(admitted.has_value());
    EXPECT_EQ(state_->request_queue->try_activate(admitted->permit, 1).kind,
              api::Activation::Kind::activated);
    return std::move(admitted->permit);
  }

  std::vector<core::InferenceLogEntry> log_entries() {
    return state_->inference_log
        .with([](core::InferenceLogRing& ring) { return ring.copy_entries(); })
        .value();
  }

  // The entries of `stage` in the log, oldest first.
  std::vector<core::InferenceLogEntry> entries_of(const std::string& stage) {
    std::vector<core::InferenceLogEntry> found;
    for (auto& entry : log_entries()) {
      if (entry.stage == stage) {
        found.push_back(std::move(entry));
      }
    }
    return found;
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
  std::shared_ptr<core::RuntimeState> state_;
};

}  // namespace vellumo::chat::testing

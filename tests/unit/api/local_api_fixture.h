#pragma once
// A test fixture serving the local API (start_local_api) on 127.0.0.1 and an ephemeral port over
// a fresh RuntimeState, with its own LOCALAPPDATA: the server's run time has two io threads, and
// the shared HTTP client of the state lives on a run time of its own, which outlives the
// server's tasks.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/routes/serve_local_api.h"
#include "base/http_client/http_client.h"
#include "base/timing.h"
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "unit/api/test_http_client.h"

namespace vellumo::api::testing {

class LocalApiFixture : public vellumo::testing::TempAppDataTest {
 protected:
  // Builds the state from `init` with the shared HTTP client and starts the API with `timing`;
  // the test fails when the server cannot start. Called once, from SetUp.
  void start_api(core::RuntimeStateInit init = {}, const Timing& timing = {}) {
    init.http = HttpClient::create(http_runtime_.executor()).value();
    state_ =
        std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
    auto started = start_local_api(runtime_.io_executors(), runtime_.blocking_executor(), state_,
                                   boost::asio::ip::make_address_v4("127.0.0.1"), 0, timing);
    ASSERT_TRUE(started) << started.error();
    endpoint_ = *started;
    http_runtime_.start();
    runtime_.start();
  }

  // The server's tasks keep their references to the state until the run time is gone.
  void TearDown() override {
    runtime_.stop();
    state_.reset();
    TempAppDataTest::TearDown();
  }

  // One request on a connection of its own, answered whole.
  Reply call(boost::beast::http::verb method, const std::string& target) {
    TestHttpClient client(endpoint_);
    return client.exchange(make_request(method, target, endpoint_.port()));
  }

  // The inference log's entries, oldest first.
  std::vector<core::InferenceLogEntry> log_entries() {
    return state_->inference_log
        .with([](core::InferenceLogRing& ring) { return ring.copy_entries(); })
        .value();
  }

  core::AsyncRuntime http_runtime_{1, 1};
  core::AsyncRuntime runtime_{2, 1};
  std::shared_ptr<core::RuntimeState> state_;
  boost::asio::ip::tcp::endpoint endpoint_;
};

}  // namespace vellumo::api::testing

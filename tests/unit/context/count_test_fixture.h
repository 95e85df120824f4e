#pragma once
// Exact counting against the test engine over real loopback HTTP: the async run time, the
// shared HTTP client on it, and one test engine per test.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/http_client/http_client.h"
#include "context/counting/native_input_tokens.h"
#include "core/async_runtime.h"
#include "fakes/fake_engine.h"

namespace vellumo::context {

class CountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = HttpClient::create(runtime_.executor()).value();
    runtime_.start();
  }

  // The client goes before the run time it works on. Its transfers end on the run time's
  // threads (the client's shutdown is posted there, and each aborted transfer then hands its
  // waiting coroutine on): a few turns of the run time let that happen before stop() abandons
  // what is still queued, which would keep a transfer and the coroutine waiting on it alive.
  void TearDown() override {
    client_.reset();
    for (int turn = 0; turn < kTeardownTurns; ++turn) {
      boost::asio::post(runtime_.executor(), boost::asio::use_future).get();
    }
    runtime_.stop();
  }

  static constexpr int kTeardownTurns = 4;

  // Runs `work` on a strand of the async run time, as a request's own task runs, and waits
  // for its result.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()), std::move(work),
                                 boost::asio::use_future)
        .get();
  }

  // Starts the test engine with `scenario`; the test fails when it cannot.
  void start_engine(const nlohmann::ordered_json& scenario) {
    auto engine = testing::FakeEngine::start(scenario);
    ASSERT_TRUE(engine) << engine.error();
    engine_.emplace(std::move(*engine));
  }

  std::string engine_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(engine_->port()) + path;
  }

  std::vector<testing::RecordedRequest> engine_requests() const { return engine_->requests(); }

  HttpClient& client() { return *client_; }
  const std::shared_ptr<HttpClient>& shared_client() const { return client_; }
  boost::asio::any_io_executor executor() { return runtime_.executor(); }

 private:
  core::AsyncRuntime runtime_{2, 1};
  std::shared_ptr<HttpClient> client_;
  std::optional<testing::FakeEngine> engine_;
};

// The managed engine's credential in tests, and the chat count route of the test engine.
inline constexpr char kCredential[] = "managed-credential-0123";
inline constexpr char kChatPath[] = "/v1/chat/completions/input_tokens";

// A count as its number, an error as its debug form.
inline std::string describe(const NativeCount& count) {
  return count ? std::to_string(*count) : debug_form(count.error());
}

// A chat request as the pipeline would count it.
inline const nlohmann::json kChatRequest = {
    {"model", "tiny"},
    {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "Say hello"}}})},
    {"tools", nlohmann::json::array({{{"type", "function"}, {"function", {{"name", "ls"}}}}})}};

}  // namespace vellumo::context

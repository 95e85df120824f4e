// The response relay over real loopback HTTP: the test engine answers, a route serves
// relay_engine_answer, and a raw client reads what reaches it.
#include "chat/relay/response_relay.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/queue/request_queue.h"
#include "core/runtime_state.h"
#include "fakes/fake_engine.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "unit/api/test_api_server.h"
#include "unit/api/test_http_client.h"

namespace vellumo::chat {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using api::testing::make_request;
using api::testing::TestHttpClient;

// The ids and creation times of a completion differ from one request to the next.
std::string without_ids(const std::string& text) {
  static const std::regex ids(R"re("(id|created)":("[^"]*"|[0-9]+))re");
  return std::regex_replace(text, ids, "\"$1\":_");
}

// The body of a chunked answer, without its framing.
std::string dechunk(std::string_view raw) {
  raw.remove_prefix(raw.find("\r\n\r\n") + 4);
  std::string body;
  for (;;) {
    const auto line_end = raw.find("\r\n");
    const std::size_t size = std::stoul(std::string(raw.substr(0, line_end)), nullptr, 16);
    if (size == 0) return body;
    body.append(raw.substr(line_end + 2, size));
    raw.remove_prefix(line_end + 2 + size + 2);
  }
}

class ResponseRelayTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    client_thread_ = std::thread([this] { io_.run(); });
    auto http = HttpClient::create(io_.get_executor());
    ASSERT_TRUE(http) << http.error();
    state_ = std::make_shared<core::RuntimeState>(
        vellumo::testing::with_request_queue(core::RuntimeStateInit{.http = *http}));
  }
  void TearDown() override {
    server_.reset();
    state_.reset();
    work_.reset();
    io_.stop();
    client_thread_.join();
    TempAppDataTest::TearDown();
  }

  void start(const char* scenario, bool arm_drain = false) {
    auto engine = vellumo::testing::FakeEngine::start(nlohmann::ordered_json::parse(scenario));
    ASSERT_TRUE(engine) << engine.error();
    engine_.emplace(std::move(*engine));
    arm_drain_ = arm_drain;
    api::Router main("main");
    main.add(http::verb::post, "/v1/chat/completions",
             [this](api::HttpRequest request) { return relay_route(std::move(request)); });
    std::vector<api::Router> routers;
    routers.push_back(std::move(main));
    server_.emplace(api::testing::table_of(std::move(routers)));
    ASSERT_TRUE(server_->started());
  }

  // The forwarding step in miniature: admission, the request guard, the upstream stream.
  asio::awaitable<api::Response> relay_route(api::HttpRequest incoming) {
    ChatRequest request;
    request.state = state_;
    request.request_id = state_->next_request_id();
    request.endpoint_kind = core::EndpointKind::chat_completions;
    request.start = system_clock().monotonic_now();
    request.backend.mode = core::BackendMode::local;
    request.model = "tiny";
    request.context_window = 2048;
    request.stream = nlohmann::json::parse(incoming.body).value("stream", false);
    auto admitted = state_->request_queue->admit(
        {.request_id = request.request_id, .source = "127.0.0.1", .client = "internal"}, 1);
    EXPECT_TRUE(admitted);
    EXPECT_EQ(state_->request_queue->try_activate(admitted->permit, 1).kind,
              api::Activation::Kind::activated);
    RequestGuard guard(state_, request.request_id, std::move(admitted->permit));
    if (arm_drain_) guard.arm(engine_->port(), co_await asio::this_coro::executor);
    {
      const std::lock_guard lock(mu_);
      ticket_ = guard.ticket();
    }
    vellumo::HttpRequest upstream{.method = "POST",
                                  .url = "http://127.0.0.1:" + std::to_string(engine_->port()) +
                                         "/v1/chat/completions",
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = incoming.body};
    auto stream = co_await state_->http->stream(std::move(upstream));
    EXPECT_TRUE(stream) << stream.error();
    auto head = co_await stream->headers();
    EXPECT_TRUE(head) << head.error();
    const auto content_type = head->header("Content-Type");
    const auto executor = co_await asio::this_coro::executor;
    ProgressTracker progress = ProgressTracker::open(request, executor);
    RelayStart relay{.request = std::move(request),
                     .guard = std::move(guard),
                     .progress = std::move(progress),
                     .status = head->status,
                     .content_type = content_type ? std::optional<std::string>(*content_type)
                                                  : std::nullopt,
                     .body = std::move(*stream),
                     .executor = executor};
    co_return relay_engine_answer(std::move(relay));
  }

  std::shared_ptr<api::QueueTicket> ticket() {
    const std::lock_guard lock(mu_);
    return ticket_;
  }

  std::vector<core::InferenceLogEntry> entries() {
    return state_->inference_log
        .with([](core::InferenceLogRing& ring) { return ring.copy_entries(); })
        .value();
  }

  std::optional<core::InferenceLogEntry> find_entry(const std::string& stage,
                                                    core::LogLevel level) {
    for (const auto& entry : entries()) {
      if (entry.stage == stage && entry.level == level) return entry;
    }
    return std::nullopt;
  }

  // Waits (generously) until an entry of `stage` and `level` has been logged.
  std::optional<core::InferenceLogEntry> await_entry(const std::string& stage,
                                                     core::LogLevel level) {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      if (auto entry = find_entry(stage, level)) return entry;
    }
    return std::nullopt;
  }

  std::string relayed(const std::string& body) {
    TestHttpClient client(server_->endpoint());
    client.send(make_request(http::verb::post, "/v1/chat/completions",
                             server_->endpoint().port(), body));
    return client.read_until("0\r\n\r\n");
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread client_thread_;
  std::shared_ptr<core::RuntimeState> state_;
  std::optional<vellumo::testing::FakeEngine> engine_;
  std::optional<api::testing::TestApiServer> server_;
  bool arm_drain_ = false;
  std::mutex mu_;
  std::shared_ptr<api::QueueTicket> ticket_;
};

constexpr char kStreamBody[] =
    R"({"messages":[{"role":"user","content":"Say hello"}],"stream":true,)"
    R"("stream_options":{"include_usage":true}})";
constexpr char kSlowAnswer[] =
    R"({"answers":[{"pieces":["word ","word ","word ","word ","word ","word ","word ","word ",)"
    R"("word ","word ","word ","word ","word ","word ","word ","word ","word ","word "],)"
    R"("chunk_delay_ms":150}]})";
constexpr char kSlowAnswerStillGenerating[] =
    R"({"answers":[{"pieces":["word ","word ","word ","word ","word ","word ","word ","word ",)"
    R"("word ","word ","word ","word ","word ","word ","word ","word ","word ","word "],)"
    R"("chunk_delay_ms":150,"keep_generating_after_disconnect_ms":1500}]})";
constexpr char kPlainBody[] = R"({"messages":[{"role":"user","content":"Say hello"}]})";

// The engine's own answer to `body`, read straight from it.
std::string engine_answer(std::uint16_t port, const std::string& body) {
  TestHttpClient client(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  client.send(make_request(http::verb::post, "/v1/chat/completions", port, body));
  return client.read_reply().body();
}

TEST_F(ResponseRelayTest, EventStreamReachesTheClientUnchangedAndLogsUsage) {
  ASSERT_NO_FATAL_FAILURE(start(R"({"answers":[{"usage":{"prompt_tokens":10}}]})"));
  const std::string expected = engine_answer(engine_->port(), kStreamBody);
  const std::string raw = relayed(kStreamBody);

  EXPECT_NE(raw.find("Content-Type: text/event-stream"), std::string::npos) << raw;
  EXPECT_NE(raw.find("x-request-id: req-1"), std::string::npos) << raw;
  EXPECT_EQ(without_ids(dechunk(raw)), without_ids(expected));
  const auto done = await_entry("response", core::LogLevel::success);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->message.starts_with("Response completed • ")) << done->message;
  EXPECT_EQ(done->metrics.prompt_tokens, 10u);
  EXPECT_EQ(done->metrics.completion_tokens, 5u);
  EXPECT_EQ(done->metrics.total_tokens, 15u);
  EXPECT_EQ(done->metrics.streamed_output_chars, 16u);  // "Hello from tiny!"
  EXPECT_TRUE(find_entry("generation", core::LogLevel::running));
  EXPECT_TRUE(find_entry("response", core::LogLevel::running));  // "Responding started"
}

TEST_F(ResponseRelayTest, JsonAnswerIsRelayedWholeAndEvaluatedOnce) {
  ASSERT_NO_FATAL_FAILURE(start(R"({"answers":[{"usage":{"prompt_tokens":10}}]})"));
  const std::string expected = engine_answer(engine_->port(), kPlainBody);
  const std::string raw = relayed(kPlainBody);

  EXPECT_NE(raw.find("Content-Type: application/json"), std::string::npos) << raw;
  EXPECT_EQ(without_ids(dechunk(raw)), without_ids(expected));
  const auto done = await_entry("response", core::LogLevel::success);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->metrics.prompt_tokens, 10u);
  EXPECT_EQ(done->metrics.total_tokens, 15u);
  std::size_t finals = 0;
  for (const auto& entry : entries()) finals += entry.stage == "response" && entry.level != core::LogLevel::running;
  EXPECT_EQ(finals, 1u);
}

TEST_F(ResponseRelayTest, OperatorCancelEndsTheStreamWithTheCancellationEvent) {
  ASSERT_NO_FATAL_FAILURE(start(kSlowAnswer));
  TestHttpClient client(server_->endpoint());
  client.send(make_request(http::verb::post, "/v1/chat/completions", server_->endpoint().port(),
                           kStreamBody));
  client.read_until("word");
  ticket()->cancel();
  const std::string rest = client.read_until("0\r\n\r\n");

  EXPECT_NE(rest.find("data: {\"error\":{\"message\":\"Vellumo request cancelled by local "
                      "operator\",\"type\":\"cancelled\",\"code\":\"request_cancelled\"}}\n\n"
                      "data: [DONE]\n\n"),
            std::string::npos)
      << rest;
  EXPECT_TRUE(await_entry("cancelled", core::LogLevel::warning));
  const auto failed = await_entry("response", core::LogLevel::error);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->message.starts_with("Response failed")) << failed->message;
}

TEST_F(ResponseRelayTest, UpstreamErrorEventIsRelayedThenLogged) {
  ASSERT_NO_FATAL_FAILURE(start(R"({"answers":[{"error_after_chunks":2}]})"));
  const std::string body = dechunk(relayed(kStreamBody));

  EXPECT_NE(body.find("Scripted stream failure"), std::string::npos) << body;
  EXPECT_EQ(body.find("[DONE]"), std::string::npos) << body;
  const auto error = await_entry("upstream_sse_error", core::LogLevel::error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Upstream SSE failed: upstream_sse_error; no verified completion");
  EXPECT_TRUE(await_entry("response", core::LogLevel::error));
}

TEST_F(ResponseRelayTest, ClientLeavingMidStreamKeepsTheSlotUntilTheEngineIsIdle) {
  ASSERT_NO_FATAL_FAILURE(start(kSlowAnswerStillGenerating, /*arm_drain=*/true));
  std::expected<api::Admitted, api::QueueRejection> waiting =
      std::unexpected(api::QueueRejection{});
  {
    TestHttpClient client(server_->endpoint());
    client.send(make_request(http::verb::post, "/v1/chat/completions",
                             server_->endpoint().port(), kStreamBody));
    client.read_until("word");
    // Queued behind the generating request, which holds the only slot.
    waiting = state_->request_queue->admit(
        {.request_id = "req-next", .source = "127.0.0.2", .client = "internal"}, 1);
    client.close();
  }
  const auto cancelled = await_entry("cancelled", core::LogLevel::warning);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->message, "Response cancelled or client disconnected before completion");
  EXPECT_TRUE(await_entry("native_drain", core::LogLevel::running));

  ASSERT_TRUE(waiting);
  bool activated = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !activated && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    activated = state_->request_queue->try_activate(waiting->permit, 1).kind ==
                api::Activation::Kind::activated;
  }
  ASSERT_TRUE(activated);
  // Logged before the permit was dropped: the waiter could not start earlier.
  const auto confirmed = find_entry("native_drain", core::LogLevel::info);
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(confirmed->message.starts_with("Native drain confirmed after ")) << confirmed->message;
  std::size_t slot_polls = 0;
  for (const auto& request : engine_->requests()) slot_polls += request.target == "/slots";
  EXPECT_GE(slot_polls, 3u);  // busy at least once while the engine kept generating, then idle twice
  EXPECT_EQ(state_->active_requests.load(), 0u);
}

}  // namespace
}  // namespace vellumo::chat

// The forwarding step end to end: the gateway's handler on a real loopback server forwards to
// the test engine (or to an outside backend), and the client sees the engine's answer, the
// reasoning-effort retry, errors passed through, 502 for a dead backend and 410 for the
// operator's cancellation; every path ends the request and gives its queue slot back.
#include "chat/forwarding/upstream_forwarding.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "api/route_table.h"
#include "support/ports.h"
#include "unit/api/test_api_server.h"
#include "unit/api/test_http_client.h"
#include "upstream_fixture.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::eventually;

// The message names the refused effort and lists the accepted ones, "low, medium". The retry test
// expects the first of them to be used.
constexpr char kRejection[] =
    R"({"error":{"code":400,"message":"Unexpected reasoning effort 'off'; supported types are )"
    R"(low, medium","type":"invalid_request_error"}})";

// Without an argument the field is left out altogether, not sent as null.
std::string chat_body(std::optional<std::string> effort = std::nullopt) {
  json body = {{"model", "tiny"},
               {"messages", json::array({{{"role", "user"}, {"content", "Say hello"}}})}};
  if (effort) {
    body["reasoning_effort"] = *effort;
  }
  return body.dump();
}

// The script is used in order, one answer per request. An empty object in the list stands for the
// engine's ordinary answer.
ordered_json answers(ordered_json list) { return {{"answers", std::move(list)}}; }

ordered_json error_answer(int status, const std::string& body) {
  return {{"status", status}, {"body", body}};
}

// A test starts an engine, calls serve() or serve_local(), and then post(). Each request passes
// through handle(), which builds the ChatRequest and hands it to forward_upstream().
class ForwardUpstreamTest : public testing::UpstreamTest {
 protected:
  void TearDown() override {
    // The route's handler captures `this` and uses state_, so the server has to be gone before the
    // base fixture is torn down.
    server_.reset();
    testing::UpstreamTest::TearDown();
  }

  // Serves POST /v1/chat/completions by forwarding to `backend`; a request of a local mode is
  // queued and holds the engine's only slot.
  void serve(core::BackendConfig backend) {
    // Set before the server starts, because the handler reads it without a lock. It must not be
    // changed while requests are being served.
    backend_ = std::move(backend);
    api::Router router("main");
    router.add(http::verb::post, "/v1/chat/completions",
               [this](api::HttpRequest http_request) { return handle(std::move(http_request)); });
    std::vector<api::Router> routers;
    routers.push_back(std::move(router));
    server_.emplace(api::testing::table_of(std::move(routers)));
    ASSERT_TRUE(server_->started()) << server_->started().error();
  }

  // The managed engine on `engine`'s port, with one slot and a loaded model.
  void serve_local(const vellumo::testing::FakeEngine& engine) {
    // The port and the loaded model are recorded in the state before the server accepts its first
    // request.
    ASSERT_TRUE(state_->engine_port.write(engine.port()));
    ASSERT_TRUE(state_->loaded_model.set(engine::LoadedModelRequest{.model_path = "/m/tiny.gguf"}));
    serve({.mode = core::BackendMode::local, .base_url = base_of(engine.port()), .model = "tiny"});
  }

  // Ends in /v1 without a slash, so callers add "/chat/completions" or a bare "/" themselves.
  static std::string base_of(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/v1";
  }

  // Fills in by hand what forwarding needs. Only a local backend gets a permit, so an external
  // request runs without touching the queue.
  boost::asio::awaitable<api::Response> handle(api::HttpRequest http_request) {
    ChatRequest request;
    request.state = state_;
    request.request_id = state_->next_request_id();
    request.endpoint_kind = core::EndpointKind::chat_completions;
    request.start = system_clock().monotonic_now();
    request.headers = http_request.headers;
    request.body_bytes = http_request.body.size();
    request.body = json::parse(http_request.body);
    request.backend = backend_;
    request.model = backend_.model;
    request.context_window = 2048;
    if (backend_.mode == core::BackendMode::local) {
      request.permit = running_permit(request.request_id);
      // The lock lasts only to the end of this block, so it is not held while the coroutine is
      // suspended in forward_upstream().
      std::lock_guard lock(mu_);
      // The ticket is copied out now because the permit moves away with the request in the next
      // step. The test thread needs it to cancel a request that is still running.
      ticket_ = request.permit->ticket();
    }
    auto answer = co_await forward_upstream(std::move(request));
    co_return answer;
  }

  // Blocks until the whole answer has arrived, so a test that must act in the meantime has to call
  // it from another thread.
  api::testing::Reply post(const std::string& body) {
    api::testing::TestHttpClient client(server_->endpoint());
    return client.exchange(api::testing::make_request(http::verb::post, "/v1/chat/completions",
                                                      server_->endpoint().port(), body));
  }

  // Returns a shared copy taken under the lock. It is null until a local request has obtained its
  // permit.
  std::shared_ptr<api::QueueTicket> ticket() {
    std::lock_guard lock(mu_);
    return ticket_;
  }

  // The request is over: nothing in flight, the end stamped, the queue slot given back.
  void expect_request_ended() {
    // Polled because the client can hold its answer before the server has finished its
    // bookkeeping.
    EXPECT_TRUE(eventually([&] { return state_->active_requests.load() == 0; }));
    // Zero means that no request has ended yet.
    EXPECT_NE(state_->last_request_end_ms.load(), 0u);
    // An external request took no slot, so there is none to wait for.
    if (backend_.mode == core::BackendMode::local) {
      EXPECT_TRUE(eventually([&] { return slot_free("10.1.1.1"); }));
    }
  }

  core::BackendConfig backend_;
  // Optional because the server can be built only when a test has chosen its backend, and so that
  // TearDown() can destroy it early.
  std::optional<api::testing::TestApiServer> server_;
  std::mutex mu_;
  std::shared_ptr<api::QueueTicket> ticket_;  // guarded by mu_; the last queued request's
};

// The plain path that the other tests depart from: one "execute" entry, one "backend" entry at
// running level, and the engine's text in the answer.
TEST_F(ForwardUpstreamTest, LocalAnswerIsRelayedWithTheRequestId) {
  auto engine = start_engine();
  serve_local(engine);
  const api::testing::Reply reply = post(chat_body());
  EXPECT_EQ(reply.result_int(), 200);
  EXPECT_EQ(reply["x-request-id"], "req-1");
  EXPECT_EQ(json::parse(reply.body())["choices"][0]["message"]["content"], "Hello from tiny!");
  const auto backend = entries_of("backend");
  ASSERT_EQ(backend.size(), 1u);
  EXPECT_EQ(backend[0].message, "Backend responded HTTP 200");
  EXPECT_EQ(backend[0].level, core::LogLevel::running);
  ASSERT_EQ(entries_of("execute").size(), 1u);
  EXPECT_EQ(entries_of("execute")[0].message,
            "Executing prompt • /v1/chat/completions • local llama.cpp backend");
  expect_request_ended();
}

// The first scripted answer refuses "off" and the second is an ordinary one. Two requests in all
// mean a single retry, and the second body must carry "low".
TEST_F(ForwardUpstreamTest, RejectedReasoningEffortIsRetriedOnce) {
  auto engine = start_engine(answers({error_answer(400, kRejection), ordered_json::object()}));
  serve_local(engine);
  const api::testing::Reply reply = post(chat_body("off"));
  EXPECT_EQ(reply.result_int(), 200);
  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(json::parse(requests[1].body)["reasoning_effort"], "low");
  const auto compat = entries_of("reasoning_effort_compat");
  ASSERT_EQ(compat.size(), 1u);
  EXPECT_EQ(compat[0].level, core::LogLevel::info);
  EXPECT_EQ(compat[0].message,
            "GGUF template rejected reasoning_effort off → retried with low (payload and "
            "chat_template_kwargs updated)");
  expect_request_ended();
}

// The engine sends the same refusal, but "low" is already in its list of supported efforts, so
// there is nothing to change and no retry. The single scripted answer serves both the direct
// request and the gateway's.
TEST_F(ForwardUpstreamTest, SupportedEffortGetsTheEngineErrorUnchanged) {
  auto engine = start_engine(answers({error_answer(400, kRejection)}));
  // The engine's own answer, as a client talking to it directly sees it.
  vellumo::HttpRequest direct{.method = "POST",
                              .url = base_of(engine.port()) + "/chat/completions",
                              .headers = {{"Content-Type", "application/json"}},
                              .body = chat_body("low")};
  // Runs before the gateway is set up, so the expected body and content type come from the engine
  // itself and not from a copy in the test.
  const auto expected = wait(spawn(state_->http->request(direct)));
  ASSERT_TRUE(expected) << expected.error();
  serve_local(engine);

  const api::testing::Reply reply = post(chat_body("low"));
  EXPECT_EQ(reply.result_int(), 400);
  EXPECT_EQ(reply.body(), expected->body);
  EXPECT_EQ(reply[http::field::content_type], expected->header("Content-Type").value());
  EXPECT_EQ(engine.requests().size(), 2u);  // the direct one and one from the gateway
  EXPECT_TRUE(entries_of("reasoning_effort_compat").empty());
  expect_request_ended();
}

TEST_F(ForwardUpstreamTest, ExternalServerErrorPassesThrough) {
  const std::string body = R"({"error":{"message":"boom"}})";
  // The second answer is an ordinary one, so a resent request would succeed and show up as a 200
  // instead of the 500.
  auto engine = start_engine(answers({error_answer(500, body), ordered_json::object()}));
  serve({.mode = core::BackendMode::external,
         .base_url = base_of(engine.port()) + "/",
         .model = "tiny"});
  const api::testing::Reply reply = post(chat_body("off"));
  EXPECT_EQ(reply.result_int(), 500);
  EXPECT_EQ(reply.body(), body);
  EXPECT_EQ(engine.requests().size(), 1u);
  const auto backend = entries_of("backend");
  ASSERT_EQ(backend.size(), 1u);
  EXPECT_EQ(backend[0].message, "Backend responded HTTP 500");
  EXPECT_EQ(backend[0].level, core::LogLevel::error);
  expect_request_ended();
}

TEST_F(ForwardUpstreamTest, ClosedPortAnswers502) {
  // Nothing listens on the chosen port, so the connection fails before any HTTP status exists and
  // the gateway has to make up the answer.
  serve({.mode = core::BackendMode::external,
         .base_url = base_of(vellumo::testing::ephemeral_loopback_port()),
         .model = "m"});
  const api::testing::Reply reply = post(chat_body());
  EXPECT_EQ(reply.result_int(), 502);
  EXPECT_EQ(reply["x-request-id"], "req-1");
  const json error = json::parse(reply.body());
  EXPECT_EQ(error["error"]["type"], "vellumo_error");
  EXPECT_TRUE(
      error["error"]["message"].get<std::string>().starts_with("Inference backend unavailable: "));
  const auto backend = entries_of("backend");
  ASSERT_EQ(backend.size(), 1u);
  EXPECT_EQ(backend[0].level, core::LogLevel::error);
  // The test fixes only the beginning of the message, as the rest comes from the transport error,
  // but log and client must carry the same full text.
  EXPECT_EQ(backend[0].message, error["error"]["message"]);
  EXPECT_EQ(backend[0].status_code, 502);
  expect_request_ended();
}

TEST_F(ForwardUpstreamTest, OperatorCancelWhileTheEngineWorksAnswers410) {
  // The 15 s between chunks keep the engine busy long enough for the cancellation to arrive first.
  auto engine = start_engine(answers({{{"pieces", {"a", "b"}}, {"chunk_delay_ms", 15'000}}}));
  serve_local(engine);
  // post() blocks, so it runs on its own thread. If an assertion ends the test early, the future's
  // destructor still waits for that thread, which uses the fixture.
  auto reply = std::async(std::launch::async, [&] { return post(chat_body()); });
  // Both conditions are needed: the engine has the request, so the cancellation hits work in
  // progress, and the ticket is no longer null when it is dereferenced.
  ASSERT_TRUE(eventually([&] { return engine.requests().size() == 1 && ticket(); }));
  ticket()->cancel();
  const api::testing::Reply answer = reply.get();
  EXPECT_EQ(answer.result_int(), 410);
  EXPECT_EQ(answer["x-request-id"], "req-1");
  EXPECT_EQ(json::parse(answer.body())["error"]["message"],
            "Vellumo request cancelled by local operator");
  EXPECT_EQ(entries_of("cancelled").size(), 1u);
  // The cancellation came before any backend answer was logged, so it is recorded under
  // "cancelled" and not as a backend failure.
  EXPECT_TRUE(entries_of("backend").empty());
  expect_request_ended();
}

}  // namespace
}  // namespace vellumo::chat

// Kept-alive connections and easy handles: requests in turn to one server share one connection
// and one handle, nothing of a request reaches the server with the next one, and a transfer that
// ends early closes its own connection instead of handing it to the next request.
#include "base/http_client/http_client.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_client_fixture.h"

namespace vellumo::testing {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

TEST_F(HttpClientTest, RequestsInTurnShareOneConnection) {
  HttpRequest post = get("/json");
  post.method = "POST";
  post.body = "{}";
  post.headers = {{"Content-Type", "application/json"}};
  HttpRequest timed = get("/loading");
  timed.timeout = std::chrono::seconds(10);
  const std::vector<HttpRequest> requests = {get("/json"), post, timed, get("/status/503"),
                                             get("/nowhere")};

  for (int round = 0; round < 4; ++round) {
    for (const HttpRequest& request : requests) {
      const Result<HttpResponse> response = run(client->request(request));
      ASSERT_TRUE(response.has_value()) << response.error();
    }
  }

  EXPECT_EQ(server.requests().size(), 4 * requests.size());
  EXPECT_EQ(server.connections_accepted(), 1);
}

// A request started in the background is answered whole when it is awaited later; one whose
// answer is never read runs to its end and keeps its connection open for the requests after it
// (a transfer ended early closes its connection). One without a time-out is refused.
TEST_F(HttpClientTest, AStartedRequestIsAnsweredLaterOrRunsToItsEndUnread) {
  HttpRequest json = get("/json");
  json.timeout = std::chrono::seconds(10);
  const Result<HttpResponse> awaited = run([&]() -> asio::awaitable<Result<HttpResponse>> {
    Result<PendingResponse> pending = co_await client->start_request(json);
    if (!pending) {
      co_return fail(pending.error());
    }
    co_return co_await pending->response();
  }());
  ASSERT_TRUE(awaited.has_value()) << awaited.error();
  EXPECT_EQ(awaited->status, 200);
  EXPECT_EQ(awaited->body, R"({"ok":true})");

  // Starts `request` and leaves its answer unread.
  const auto start_only = [this](HttpRequest request) -> asio::awaitable<Result<void>> {
    Result<PendingResponse> pending = co_await client->start_request(std::move(request));
    if (!pending) {
      co_return fail(pending.error());
    }
    co_return Result<void>{};
  };
  HttpRequest stream = get("/stream");
  stream.timeout = std::chrono::seconds(10);
  const Result<void> dropped = run(start_only(stream));
  ASSERT_TRUE(dropped.has_value()) << dropped.error();
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 2; }));
  server.release_chunks(3);
  for (int round = 0; round < 3; ++round) {
    const Result<HttpResponse> after = run(client->request(get("/json")));
    ASSERT_TRUE(after.has_value()) << after.error();
  }
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(server.connections_ended(), 0);

  const Result<void> untimed = run(start_only(get("/json")));
  ASSERT_FALSE(untimed.has_value());
  EXPECT_EQ(untimed.error(), "a request whose answer may go unread needs a time-out");
}

TEST_F(HttpClientTest, ConcurrentRequestsReuseTheirConnectionsAfterwards) {
  constexpr int kParallel = 8;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::future<Result<HttpResponse>>> pending;
    for (int i = 0; i < kParallel; ++i) {
      pending.push_back(io.spawn(client->request(get("/json"))));
    }
    for (auto& answer : pending) {
      const Result<HttpResponse> response = result_of(std::move(answer));
      ASSERT_TRUE(response.has_value()) << response.error();
    }
  }

  EXPECT_EQ(server.requests().size(), 5u * kParallel);
  // Each of the client's two multi handles keeps connections of its own, and a burst may
  // spread over them unevenly from one round to the next: at most kParallel each.
  EXPECT_LE(server.connections_accepted(), 2 * kParallel);
}

// A client over the contexts of several io threads runs a transfer on the handle of the awaiting
// coroutine's own context, so that its socket work stays on that thread. Here the first context
// never runs: a transfer given to its handle would never end.
TEST_F(HttpClientTest, ATransferRunsOnTheHandleOfTheAwaitersOwnContext) {
  asio::io_context never_run;
  IoThreads own(1);
  const auto spread =
      HttpClient::create({never_run.get_executor(), own.context().get_executor()}).value();

  for (int round = 0; round < 3; ++round) {
    const Result<HttpResponse> response = result_of(own.spawn(spread->request(get("/json"))));
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 200);
  }
}

// Requests one after another run on one kept handle: each arrives with its own method, body,
// credential and fields only, and a HEAD leaves the next answer its body.
TEST_F(HttpClientTest, ARequestCarriesNothingOfTheOneBefore) {
  HttpRequest post = get("/json");
  post.method = "POST";
  post.body = R"({"a":1})";
  post.headers = {{"Content-Type", "application/json"}, {"X-First", "1"}};
  post.bearer_token = "sk-test-4f1c";
  HttpRequest head = get("/nowhere");
  head.method = "HEAD";
  HttpRequest remove = get("/json");
  remove.method = "DELETE";
  HttpRequest put = get("/json");
  put.method = "PUT";
  put.body = "x";
  const HttpRequest plain = get("/json");
  const std::vector<HttpRequest> requests = {post, plain, head, plain, remove, plain, put, plain};

  for (const HttpRequest& request : requests) {
    const Result<HttpResponse> response = run(client->request(request));
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->body, request.method == "HEAD" ? "" : R"({"ok":true})");
  }

  const std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const HttpRequest& sent = requests[i];
    EXPECT_EQ(seen[i].method, sent.method);
    EXPECT_EQ(seen[i].body, sent.body);
    EXPECT_EQ(seen[i].header("Authorization"),
              sent.bearer_token ? std::optional("Bearer " + *sent.bearer_token) : std::nullopt);
    EXPECT_EQ(seen[i].header("X-First").has_value(), !sent.headers.empty());
  }
}

// Handles and parsed URLs are shared between requests: each request still reaches its own
// target, as written, also once more URLs were asked than the client keeps parsed.
TEST_F(HttpClientTest, EachRequestReachesItsOwnTarget) {
  std::vector<std::string> targets = {"/json",      "/json?model=a&x=%20y", "/status/503",
                                      "/json",      "/%7Euser/a%2Fb?q=1",   "/json?model=a",
                                      "/json?n=0"};
  for (int n = 1; n <= 70; ++n) {
    targets.push_back("/json?n=" + std::to_string(n));
  }
  targets.insert(targets.end(), {"/json?n=0", "/json?model=a&x=%20y", "/json"});

  for (const std::string& target : targets) {
    const Result<HttpResponse> response = run(client->request(get(target)));
    ASSERT_TRUE(response.has_value()) << response.error();
  }

  const std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(seen[i].target, targets[i]) << i;
  }
}

// A server that answers "Connection: close" ends the connection; the next request opens one.
TEST_F(HttpClientTest, AConnectionTheServerClosesIsNotReused) {
  HttpRequest closing = get("/json");
  closing.headers = {{"Connection", "close"}};

  for (int i = 0; i < 3; ++i) {
    const Result<HttpResponse> closed = run(client->request(closing));
    ASSERT_TRUE(closed.has_value()) << closed.error();
    const Result<HttpResponse> next = run(client->request(get("/json")));
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(next->body, R"({"ok":true})");
  }

  EXPECT_EQ(server.connections_accepted(), 4);
}

// A kept-alive connection the server closed while it was idle (as llama-server does after a few
// seconds) is noticed and replaced, not written to.
TEST_F(HttpClientTest, AnIdleConnectionTheServerClosedIsReplaced) {
  for (int i = 1; i <= 3; ++i) {
    const Result<HttpResponse> dropped = run(client->request(get("/json-then-hang-up")));
    ASSERT_TRUE(dropped.has_value()) << dropped.error();
    ASSERT_TRUE(eventually([&] { return server.connections_ended() == i; }));
  }
  const Result<HttpResponse> next = run(client->request(get("/json")));

  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(next->body, R"({"ok":true})");
  EXPECT_EQ(server.connections_accepted(), 4);
  EXPECT_EQ(server.requests().size(), 4u);
}

// Each way a transfer ends before its answer did: the connection it used is closed (the rest of
// that answer would otherwise arrive as the next request's answer), and the next request gets
// a clean answer on a connection of its own.
TEST_F(HttpClientTest, ATransferThatEndsEarlyClosesItsConnection) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>()> end_early;
  };
  const Case cases[] = {
      {"time-out mid-body",
       [this]() -> asio::awaitable<void> {
         HttpRequest endless = get("/endless");
         endless.timeout = std::chrono::milliseconds(150);
         const Result<HttpResponse> response = co_await client->request(endless);
         EXPECT_EQ(response.error(), "request timed out");
       }},
      {"lost race mid-body",
       [this]() -> asio::awaitable<void> {
         asio::steady_timer timer(co_await asio::this_coro::executor,
                                  std::chrono::milliseconds(150));
         co_await (client->request(get("/endless")) || timer.async_wait(asio::use_awaitable));
       }},
      {"stream dropped after its head",
       [this]() -> asio::awaitable<void> {
         Result<HttpStream> stream = co_await client->stream(get("/endless"));
         const Result<HttpResponseHead> head = co_await stream->headers();
         EXPECT_TRUE(head.has_value());
       }},
      {"cancelled before the head",
       [this]() -> asio::awaitable<void> {
         asio::steady_timer timer(co_await asio::this_coro::executor,
                                  std::chrono::milliseconds(150));
         co_await (client->request(get("/silent")) || timer.async_wait(asio::use_awaitable));
       }},
  };
  ASSERT_TRUE(run(client->request(get("/json"))).has_value());
  int accepted = server.connections_accepted();
  int ended = server.connections_ended();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.end_early());
    EXPECT_TRUE(eventually([&] { return server.connections_ended() == ended + 1; }));
    const Result<HttpResponse> next = run(client->request(get("/json")));
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, R"({"ok":true})");
    EXPECT_EQ(server.connections_accepted(), accepted + 1);
    accepted = server.connections_accepted();
    ended = server.connections_ended();
  }
}

}  // namespace
}  // namespace vellumo::testing

// The server over real loopback HTTP: routing, parameters, refusals of the route table, peer
// address, keep-alive, "Expect: 100-continue", oversized headers and failing handlers.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/serial_executor.h"
#include "test_api_server.h"
#include "test_http_client.h"

namespace vellumo::api::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Starts servers on loopback and talks to them through TestHttpClient, sometimes with hand-written
// bytes where the timing or form of a request matters. Most cases use api_like_routes with a
// describing handler, whose text shows what the server passed on. Others build a small Router of
// their own to watch connections, pipelining or exceptions. The last test calls start_api_server
// directly and runs the executors' threads itself, to see which thread answers.
struct RoutingCase {
  const char* name;
  http::verb method;
  const char* target;
  http::status status;
  const char* body;    // the answer's body (describe() of what the handler saw, or empty)
  // Reading a missing header gives an empty string, so "" in the other rows stands for no Allow
  // header.
  const char* allow;   // the Allow header (405 only)
};

class Routing : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(Routing, AnswersAsTheTableSays) {
  TestApiServer server(api_like_routes(describing_handler()));
  ASSERT_TRUE(server.started()) << server.started().error();
  TestHttpClient client(server.endpoint());
  const RoutingCase& c = GetParam();

  const Reply reply = client.exchange(make_request(c.method, c.target, server.endpoint().port()));

  EXPECT_EQ(reply.result(), c.status);
  EXPECT_EQ(reply.body(), c.body);
  EXPECT_EQ(reply[http::field::allow], c.allow);
}

// Paths are split into segments before decoding: "req%2D7%2Fb" is one segment and arrives as
// "req-7/b", while "a/b" is two and finds no route. In a query the order and repeated names are
// kept, "+" and "%20" both become a space, and "flag" without "=" gets an empty value. "/v1/%zz"
// is answered 400 rather than 404, so a broken escape is refused before the routes are searched.
INSTANTIATE_TEST_SUITE_P(
    Cases, Routing,
    ::testing::Values(
        RoutingCase{"Plain", http::verb::get, "/health", http::status::ok,
                    "GET /health params[] query[] body=0 peer=127.0.0.1", ""},
        RoutingCase{"TwoMethodsOnePath", http::verb::delete_, "/v1/vellumo/logs", http::status::ok,
                    "DELETE /v1/vellumo/logs params[] query[] body=0 peer=127.0.0.1", ""},
        RoutingCase{"DecodedPathParameter", http::verb::delete_, "/v1/vellumo/queue/req%2D7%2Fb",
                    http::status::ok,
                    "DELETE /v1/vellumo/queue/req%2D7%2Fb params[request_id=req-7/b] query[] "
                    "body=0 peer=127.0.0.1",
                    ""},
        RoutingCase{"MergedRouterWithQuery", http::verb::get,
                    "/v1/vellumo/continuity/tasks/t1?limit=5&q=a%20b+c&limit=6&flag",
                    http::status::ok,
                    "GET /v1/vellumo/continuity/tasks/t1 params[id=t1] "
                    "query[limit=5,q=a b c,limit=6,flag=] body=0 peer=127.0.0.1",
                    ""},
        RoutingCase{"WrongMethod", http::verb::get, "/v1/chat/completions",
                    http::status::method_not_allowed, "", "POST"},
        RoutingCase{"WrongMethodOfMergedRoute", http::verb::get, "/v1/systemone",
                    http::status::method_not_allowed, "", "POST"},
        RoutingCase{"UnknownPath", http::verb::post, "/v1/chat/completion",
                    http::status::not_found, "", ""},
        RoutingCase{"ParameterBindsOneSegmentOnly", http::verb::delete_,
                    "/v1/vellumo/queue/a/b", http::status::not_found, "", ""},
        RoutingCase{"TrailingSlash", http::verb::get, "/health/", http::status::not_found, "",
                    ""},
        RoutingCase{"MalformedEscape", http::verb::get, "/v1/%zz", http::status::bad_request,
                    "Invalid request target", ""}),
    [](const auto& test) { return std::string(test.param.name); });

class PeerAddress : public ::testing::TestWithParam<const char*> {};

TEST_P(PeerAddress, ReachesTheHandlerAsTheBareIpText) {
  TestApiServer server(api_like_routes(describing_handler()), {}, GetParam());
  // A machine may have no IPv6 loopback, so being unable to listen skips the case instead of
  // failing it.
  if (!server.started()) {
    GTEST_SKIP() << "cannot listen on " << GetParam() << ": " << server.started().error();
  }
  TestHttpClient client(server.endpoint());
  Request request = make_request(http::verb::get, "/health", server.endpoint().port());
  // Both address families send the same loopback name, so the Host check does not depend on how an
  // IPv6 address is written there.
  request.set(http::field::host, "localhost");

  const Reply reply = client.exchange(request);

  // The peer appears without port and, for "::1", without brackets.
  EXPECT_EQ(reply.body(), "GET /health params[] query[] body=0 peer=" + std::string(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Families, PeerAddress, ::testing::Values("127.0.0.1", "::1"));

TEST(HttpServer, KeepsTheConnectionAliveAcrossRequests) {
  std::vector<std::uint16_t> peer_ports;   // written on the connection's strand, one at a time
  Router main("main");
  main.add(http::verb::post, "/v1/chat/completions",
           [&](HttpRequest request) -> asio::awaitable<Response> {
             // The client's port identifies its connection, so the same port seen twice means that
             // the connection was reused.
             peer_ports.push_back(request.peer.port());
             co_return plain_text_response(http::status::ok, request.body);
           });
  // Declared after peer_ports, which the handler writes to by reference, so the server is gone
  // before the list is.
  TestApiServer server(table_of(std::move(main)));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());
  const auto port = server.endpoint().port();

  const Reply first = client.exchange(make_request(http::verb::post, "/v1/chat/completions",
                                                   port, "first"));
  const Reply second = client.exchange(make_request(http::verb::post, "/v1/chat/completions",
                                                    port, "second"));

  // The handler echoes the body, so each answer also shows that nothing of the other request got
  // mixed in.
  EXPECT_EQ(first.body(), "first");
  EXPECT_EQ(second.body(), "second");
  EXPECT_TRUE(second.keep_alive());
  // Two entries, both the client's own port: one connection carried both requests, and each was
  // handled once.
  EXPECT_EQ(peer_ports, (std::vector<std::uint16_t>{client.local_port(), client.local_port()}));
}

TEST(HttpServer, ServesARequestPipelinedWhileTheHandlerRuns) {
  Router main("main");
  main.add(http::verb::post, "/v1/chat/completions",
           [](HttpRequest request) -> asio::awaitable<Response> {
             // Gives the next request time to arrive while this one is being handled.
             asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
             co_await pause.async_wait(asio::use_awaitable);
             // Echoing the body tells the two answers apart.
             co_return plain_text_response(http::status::ok, request.body);
           });
  TestApiServer server(table_of(std::move(main)));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());
  const auto port = server.endpoint().port();

  // Both requests are sent before an answer is read. The second can arrive during the handler's
  // 100 ms pause, and the server must keep its bytes for later.
  client.send(make_request(http::verb::post, "/v1/chat/completions", port, "first"));
  client.send(make_request(http::verb::post, "/v1/chat/completions", port, "second"));

  // HTTP/1.1 requires answers in the order of the requests, so "first" has to come first.
  EXPECT_EQ(client.read_reply().body(), "first");
  EXPECT_EQ(client.read_reply().body(), "second");
}

struct ContinueCase {
  const char* name;
  const char* target;
  // The length announced in Content-Length. Where the server does not ask for the body, none of it
  // is sent.
  std::size_t length;
  bool continues;        // the server asks for the body with "100 Continue"
  http::status status;   // the final answer
};

class ExpectContinue : public ::testing::TestWithParam<ContinueCase> {};

TEST_P(ExpectContinue, AsksForTheBodyOnlyWhenTheRouteWillTakeIt) {
  TestApiServer server(api_like_routes(describing_handler()));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());
  const ContinueCase& c = GetParam();
  // Written by hand because the head must go out alone, with the body held back until the server
  // has answered.
  client.send_raw(std::string("POST ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                  "Expect: 100-continue\r\nContent-Length: " + std::to_string(c.length) +
                  "\r\n\r\n");

  if (c.continues) {
    // Read up to the first empty line and compared whole, so the interim answer may carry no
    // headers.
    EXPECT_EQ(client.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send_raw(std::string(c.length, 'b'));
  }
  // In the refused cases this is the first thing read. The final answer must come without waiting
  // for the body, which will not follow.
  const Reply reply = client.read_reply();

  EXPECT_EQ(reply.result(), c.status);
}

// The body over the limit is refused from its announced length alone, one byte too many. An
// unknown path is answered 404 at once, since asking for a body that no route takes would be a
// waste.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpectContinue,
    ::testing::Values(ContinueCase{"BodyFits", "/v1/systemone", 5, true, http::status::ok},
                      ContinueCase{"BodyOverTheRouteLimit", "/v1/systemone",
                                   kDecisionBodyLimit + 1, false,
                                   http::status::payload_too_large},
                      ContinueCase{"UnknownPath", "/v1/nothing", 5, false,
                                   http::status::not_found}),
    [](const auto& test) { return std::string(test.param.name); });

struct HeaderSizeCase {
  const char* name;
  // The whole header is larger than this, as the request line and the other fields add to it.
  std::size_t padding;  // bytes of one extra header field's value
  http::status status;
  const char* body;
  bool keep_alive;
};

void PrintTo(const HeaderSizeCase& c, std::ostream* os) { *os << c.name; }

class HeaderSize : public ::testing::TestWithParam<HeaderSizeCase> {};

TEST_P(HeaderSize, AHeaderPastTheLimitIsAnswered431AndTheConnectionCloses) {
  TestApiServer server(api_like_routes(describing_handler()));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());
  const HeaderSizeCase& c = GetParam();
  Request request = make_request(http::verb::get, "/health", server.endpoint().port());
  request.set("x-padding", std::string(c.padding, 'p'));

  const Reply reply = client.exchange(request);

  EXPECT_EQ(reply.result(), c.status);
  EXPECT_EQ(reply.body(), c.body);
  // After a 431 the end of the header has not been found, so the server cannot tell where a next
  // request would begin and has to close.
  EXPECT_EQ(reply.keep_alive(), c.keep_alive);
}

// The paddings of 7 and 9 KiB lie on either side of the limit, far enough from it that the size of
// the other fields does not matter. At 60 KiB much of the header may still be under way when the
// server refuses, and the client must receive the answer all the same.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderSize,
    ::testing::Values(HeaderSizeCase{"WithinTheLimit", 7 * 1024, http::status::ok,
                                     "GET /health params[] query[] body=0 peer=127.0.0.1", true},
                      HeaderSizeCase{"PastTheLimit", 9 * 1024,
                                     http::status::request_header_fields_too_large,
                                     "Request header fields too large", false},
                      HeaderSizeCase{"FarPastTheLimit", 60 * 1024,
                                     http::status::request_header_fields_too_large,
                                     "Request header fields too large", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HttpServer, AnswersAThrowingHandler500AndKeepsServing) {
  Router main("main");
  main.add(http::verb::get, "/health", [](HttpRequest) -> asio::awaitable<Response> {
    throw std::runtime_error("handler broke");
    // Not reached, but it makes the lambda a coroutine. The exception is then raised when the
    // handler is awaited, not while it is being called.
    co_return CompleteResponse{};
  });
  main.add(http::verb::get, "/v1/models", describing_handler());
  TestApiServer server(table_of(std::move(main)));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());
  const auto port = server.endpoint().port();

  ::testing::internal::CaptureStderr();
  const Reply failed = client.exchange(make_request(http::verb::get, "/health", port));
  // The capture ends as soon as the answer has arrived, so the server has to log the failure
  // before it replies.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Sent through the same client, to show that the failed handler did not bring the server down.
  const Reply next = client.exchange(make_request(http::verb::get, "/v1/models", port));

  EXPECT_EQ(failed.result(), http::status::internal_server_error);
  // The exception's text goes to the log only; the client gets an empty body.
  EXPECT_EQ(failed.body(), "");
  EXPECT_EQ(logged, "Vellumo API handler failed: handler broke\n");
  EXPECT_EQ(next.result(), http::status::ok);
}

// Connections are spread over the executors in turn, each served on its executor's thread:
// with two one-thread contexts (as the application's, where connections run without a strand),
// the first and third connection are answered on one thread, the second and fourth on the other.
TEST(HttpServer, SpreadsConnectionsOverTheExecutorsInTurn) {
  // Held by pointer because an io_context cannot be moved, which a growing vector would otherwise
  // need.
  std::vector<std::unique_ptr<OneThreadContext>> contexts;
  std::vector<asio::any_io_executor> executors;
  for (int i = 0; i < 2; ++i) {
    contexts.push_back(std::make_unique<OneThreadContext>());
    executors.push_back(contexts.back()->get_executor());
  }
  // The answer's body is the id of the thread that ran the handler, which is all the client needs
  // to tell the executors apart.
  Handler thread_name = [](HttpRequest) -> asio::awaitable<Response> {
    std::ostringstream name;
    name << std::this_thread::get_id();
    co_return plain_text_response(http::status::ok, name.str());
  };
  // Port 0 lets the system pick a free one, and the returned endpoint carries the real number. The
  // threads start only after this call, so setting up the listener must not depend on running
  // contexts.
  const auto started =
      start_api_server(executors, asio::ip::make_address("127.0.0.1"), 0,
                       one_route(http::verb::get, "/thread", std::move(thread_name)),
                       CorsPolicy::create(vellumo_cors_origins()).value());
  ASSERT_TRUE(started.has_value()) << started.error();
  std::vector<std::thread> threads;
  for (const auto& context : contexts) {
    threads.emplace_back([&io = *context] {
      // Without the guard run() would return as soon as its context had nothing to do, for
      // instance before the first connection reached it.
      auto keep_running = asio::make_work_guard(io);
      io.run();
    });
  }

  std::vector<std::string> answered_on;
  for (int i = 0; i < 4; ++i) {
    // A new client on each pass opens a new connection. Four requests over one connection would
    // not show how connections are spread.
    TestHttpClient client(*started);
    const Reply reply =
        client.exchange(make_request(http::verb::get, "/thread", started->port()));
    ASSERT_EQ(reply.result(), http::status::ok);
    answered_on.push_back(reply.body());
  }
  // The work guards keep run() from returning by itself, so each context is stopped before the
  // threads are joined; the other way round join() would wait for ever.
  for (const auto& context : contexts) {
    context->stop();
  }
  for (std::thread& thread : threads) {
    thread.join();
  }

  // Together the three checks demand strict alternation: connections 0 and 2 on one thread, 1 and
  // 3 on the other. Which of the two threads comes first is left open.
  EXPECT_NE(answered_on[0], answered_on[1]);
  EXPECT_EQ(answered_on[0], answered_on[2]);
  EXPECT_EQ(answered_on[1], answered_on[3]);
}

}  // namespace
}  // namespace vellumo::api::testing

/*
 * Runs whole-response requests of the HTTP client against the in-process test server. A test
 * builds a request, `run` drives the client's coroutine to its result, and the checks look either
 * at that result or at what the server recorded in `requests()`. The last two tests spawn the
 * coroutine and collect its future later, because they need several transfers, or the client's
 * destruction, while an answer is still outstanding. Exact counts of requests and connections hold
 * only on a server that nothing else has used.
 */
#include "base/http_client/http_client.h"

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_client_fixture.h"
#include "support/ports.h"

namespace vellumo::testing {
namespace {

TEST_F(HttpClientTest, AnswersStatusReasonHeadersInOrderAndBody) {
  const Result<HttpResponse> response = run(client->request(get("/json")));

  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->reason, "OK");
  EXPECT_EQ(response->header("content-type"), "application/json");
  EXPECT_EQ(response->body, R"({"ok":true})");
  std::vector<std::string> names;
  for (const HttpHeader& field : response->headers) {
    names.push_back(field.name);
  }
  // Other fields may stand before or after the pair; only the neighbourhood of the two is checked.
  // Both end checks must come before the dereference of `one + 1`.
  const auto one = std::find(names.begin(), names.end(), "X-Test-One");
  ASSERT_NE(one, names.end());
  ASSERT_NE(one + 1, names.end());
  EXPECT_EQ(*(one + 1), "X-Test-Two");
}

struct StatusCase {
  const char* name;
  const char* path;
  int status;
  const char* reason;
  const char* body;
};

// The base fixture is not parameterized itself, so the parameter interface is mixed in here.
class HttpClientStatusTest : public HttpClientTest,
                             public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpClientStatusTest, AnswersTheStatusLineAsSent) {
  const Result<HttpResponse> response = run(client->request(get(GetParam().path)));

  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, GetParam().status);
  EXPECT_EQ(response->reason, GetParam().reason);
  EXPECT_EQ(response->body, GetParam().body);
}

// Two cases share status 503 but differ in reason, so a client that derived the phrase from the
// number would fail "OwnReason". The names become test name suffixes and must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    StatusLines, HttpClientStatusTest,
    ::testing::Values(
        StatusCase{"StandardReason", "/status/503", 503, "Service Unavailable", "busy"},
        StatusCase{"OwnReason", "/loading", 503, "Loading model", "loading"},
        StatusCase{"NotFound", "/nowhere", 404, "Not Found", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// The body and fields arrive as given; libcurl adds neither a form Content-Type nor
// "Expect: 100-continue" (it would for a body this large).
TEST_F(HttpClientTest, SendsMethodFieldsAndBodyAsGiven) {
  HttpRequest request = get("/json");
  request.method = "POST";
  request.body = std::string(2 * 1024 * 1024, 'x');
  // libcurl reads a header line with nothing after the colon as an order to drop that field, so an
  // empty value needs its own form to reach the server.
  request.headers = {{"X-First", "1"}, {"X-Empty", ""}};

  const Result<HttpResponse> response = run(client->request(request));

  ASSERT_TRUE(response.has_value()) << response.error();
  const std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, request.body);
  EXPECT_EQ(seen[0].header("X-First"), "1");
  EXPECT_EQ(seen[0].header("X-Empty"), "");
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
}

TEST_F(HttpClientTest, RefusedConnectionAnswersLibcurlsText) {
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ephemeral_loopback_port()) + "/json";

  const Result<HttpResponse> response = run(client->request(request));

  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().find("Failed to connect"), std::string::npos) << response.error();
}

// Many coroutines on four threads share one client.
TEST_F(HttpClientTest, ServesConcurrentRequestsFromManyThreads) {
  IoThreads callers(4);
  std::vector<std::future<Result<HttpResponse>>> pending;
  for (int i = 0; i < 24; ++i) {
    // Even requests expect 200 and odd ones 503, so an answer handed to the wrong caller shows up
    // below.
    pending.push_back(callers.spawn(client->request(get(i % 2 == 0 ? "/json" : "/loading"))));
  }
  for (int i = 0; i < 24; ++i) {
    const Result<HttpResponse> response = result_of(std::move(pending[i]));
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, i % 2 == 0 ? 200 : 503);
  }
  EXPECT_EQ(server.requests().size(), 24u);
}

TEST_F(HttpClientTest, DestroyingTheClientEndsItsTransfers) {
  std::future<Result<HttpResponse>> pending = io.spawn(client->request(get("/silent")));
  // The request must have reached the server before the client goes; otherwise no transfer would
  // be under way to end.
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));

  client.reset();

  const Result<HttpResponse> response = result_of(std::move(pending));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "HTTP client shut down");
  EXPECT_TRUE(eventually([&] { return server.connections_ended() == 1; }));
}

}  // namespace
}  // namespace vellumo::testing

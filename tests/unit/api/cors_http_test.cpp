// CORS and the host/origin guard as clients see them over HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "test_api_server.h"
#include "test_http_client.h"

namespace vellumo::api::testing {
namespace {

namespace asio = boost::asio;

// Sends requests with chosen Origin and Host headers to a running server and reads which CORS
// headers and body come back. For preflights a counting handler shows that none was called. For
// the guard the describing handler's text shows that a request got through, and a JSON error that
// it was stopped. Both sides rest on the origins from vellumo_cors_origins.
class CorsPreflight : public ::testing::TestWithParam<std::string> {};

TEST_P(CorsPreflight, IsAnsweredWithoutAHandler) {
  std::atomic<int> calls = 0;
  const Handler count = [&](HttpRequest) -> asio::awaitable<Response> {
    ++calls;
    co_return CompleteResponse{};
  };
  // The handler refers to the counter above, so the server is created after it and destroyed
  // before it.
  TestApiServer server(api_like_routes(count));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());
  Request preflight = make_request(http::verb::options, "/v1/chat/completions",
                                   server.endpoint().port());
  // An OPTIONS request is a preflight only with both Origin and Access-Control-Request-Method.
  preflight.set(http::field::origin, GetParam());
  preflight.set(http::field::access_control_request_method, "POST");
  preflight.set(http::field::access_control_request_headers, "content-type, x-custom");

  const Reply reply = client.exchange(preflight);

  EXPECT_EQ(reply.result(), http::status::ok);
  // The answer repeats the caller's own origin instead of "*", so it has to be built for each
  // request.
  EXPECT_EQ(reply[http::field::access_control_allow_origin], GetParam());
  // The list is the same whatever was asked: this path is requested for POST, yet all four methods
  // are named.
  EXPECT_EQ(reply[http::field::access_control_allow_methods], "GET,POST,DELETE,OPTIONS");
  EXPECT_EQ(reply[http::field::access_control_allow_headers], "*");
  // Credentials are not offered. Browsers treat "*" in the allowed headers as a wildcard only for
  // requests without credentials.
  EXPECT_EQ(reply.count(http::field::access_control_allow_credentials), 0u);
  EXPECT_EQ(reply.body(), "");
  EXPECT_EQ(calls, 0);
}

// The values come from the policy's own list, so an origin added there is tested here without
// further change.
INSTANTIATE_TEST_SUITE_P(AllowedOrigins, CorsPreflight,
                         ::testing::ValuesIn(vellumo_cors_origins()));

struct GuardCase {
  const char* name;
  const char* host;
  // With nullopt the request carries no Origin header at all, which is not the same as an empty
  // one.
  std::optional<std::string> origin;
  http::status status;
  std::string body;
  // With nullopt the answer must not have the header; otherwise its value must match.
  std::optional<std::string> allow_origin;
};

class HostOriginGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(HostOriginGuard, RefusesForeignHostsAndOriginsServesTheRest) {
  TestApiServer server(api_like_routes(describing_handler()));
  ASSERT_TRUE(server.started());
  TestHttpClient client(server.endpoint());
  const GuardCase& c = GetParam();
  Request request = make_request(http::verb::get, "/health", server.endpoint().port());
  // set() replaces a Host that is already there, so the request carries exactly one.
  request.set(http::field::host, c.host);
  if (c.origin) {
    request.set(http::field::origin, *c.origin);
  }

  const Reply reply = client.exchange(request);

  EXPECT_EQ(reply.result(), c.status);
  EXPECT_EQ(reply.body(), c.body);
  // Counting tells a missing header from an empty one, as reading a missing field also gives an
  // empty string. Refused requests get no such header, so a browser keeps the answer from the
  // foreign page.
  EXPECT_EQ(reply.count(http::field::access_control_allow_origin), c.allow_origin ? 1u : 0u);
  if (c.allow_origin) {
    EXPECT_EQ(reply[http::field::access_control_allow_origin], *c.allow_origin);
  }
}

// What the describing handler writes for this request; seeing it proves that the guard let the
// request through.
const std::string kServed = "GET /health params[] query[] body=0 peer=127.0.0.1";

// The passing rows show that Host may come with or without a port. A request without Origin is
// served too, but its answer has no Access-Control-Allow-Origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostOriginGuard,
    ::testing::Values(
        GuardCase{"NoOrigin", "127.0.0.1", std::nullopt, http::status::ok, kServed, std::nullopt},
        GuardCase{"AllowedOrigin", "localhost:11435", "http://vellumo.localhost",
                  http::status::ok, kServed, "http://vellumo.localhost"},
        GuardCase{"ForeignOrigin", "127.0.0.1", "https://evil.example", http::status::forbidden,
                  R"({"error":{"message":"Forbidden origin: not an allowed origin",)"
                  R"("type":"vellumo_error"}})",
                  std::nullopt},
        GuardCase{"ForeignHost", "evil.example", std::nullopt, http::status::forbidden,
                  R"({"error":{"message":"Forbidden host: only loopback names are served",)"
                  R"("type":"vellumo_error"}})",
                  std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vellumo::api::testing

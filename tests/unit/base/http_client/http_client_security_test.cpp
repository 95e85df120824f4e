/*
 * Checks what the HTTP client lets onto the wire where credentials and caller-supplied text are
 * concerned. Requests go to the fixture's test server, and the assertions compare the client's
 * result with what the server recorded. Covered are the bearer token's header, the refusal of
 * malformed fields before connecting, and redirects, including whether the token goes along to the
 * new host.
 */
#include "base/http_client/http_client.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_client_fixture.h"

namespace vellumo::testing {
namespace {

// Shared, so that the refusal test can also search error texts for it.
constexpr const char* kToken = "sk-test-4f1c";

TEST_F(HttpClientTest, BearerTokenArrivesAsAuthorizationField) {
  HttpRequest request = get("/json");
  request.bearer_token = kToken;

  const Result<HttpResponse> response = run(client->request(request));

  ASSERT_TRUE(response.has_value()) << response.error();
  const std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kToken);
}

struct RefusedCase {
  const char* name;
  HttpHeaders headers;
  // nullopt sends no token at all, while an empty string is a token that is present, and is
  // refused.
  std::optional<std::string> bearer_token;
  // Has a default so that only the case about the method needs to name one.
  std::string method = "GET";
};

// Each case gets a server and client of its own, so the connection count below belongs to its
// request alone.
class HttpClientRefusalTest : public HttpClientTest,
                              public ::testing::WithParamInterface<RefusedCase> {};

// Refused before any connection; the error names no value and no token.
TEST_P(HttpClientRefusalTest, RefusesInjectionBeforeConnecting) {
  HttpRequest request = get("/json");
  request.headers = GetParam().headers;
  request.bearer_token = GetParam().bearer_token;
  request.method = GetParam().method;

  const Result<HttpResponse> response = run(client->request(request));

  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().find("HTTP request refused"), std::string::npos) << response.error();
  // All cases but "EmptyToken" carry "evil" in the offending text, so an error that quoted the
  // input would show up here.
  EXPECT_EQ(response.error().find("evil"), std::string::npos) << response.error();
  EXPECT_EQ(response.error().find(kToken), std::string::npos) << response.error();
  EXPECT_EQ(server.connections_accepted(), 0);
}

// Each case spoils one part of the request. Written out as it stands, "a\r\nX-evil: 1" would end
// its line and add a second field. The \x7F closes its literal because a hex escape swallows any
// hex digits after it.
INSTANTIATE_TEST_SUITE_P(
    Injections, HttpClientRefusalTest,
    ::testing::Values(
        RefusedCase{"CrLfInValue", {{"X-Scope", "a\r\nX-evil: 1"}}, std::nullopt},
        RefusedCase{"DeleteInValue", {{"X-Scope", "evil\x7F"}}, std::nullopt},
        RefusedCase{"TabInValue", {{"X-Scope", "evil\tvalue"}}, std::nullopt},
        RefusedCase{"SpaceInName", {{"X evil", "1"}}, std::nullopt},
        RefusedCase{"AuthorizationField", {{"Authorization", "Bearer evil"}}, std::nullopt},
        RefusedCase{"CrLfInToken", {}, std::string(kToken) + "\r\nX-evil: 1"},
        RefusedCase{"EmptyToken", {}, std::string()},
        RefusedCase{"SpaceInMethod", {}, std::nullopt, "GET /evil"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(HttpClientTest, RedirectIsNotFollowedByDefault) {
  const std::string target = server.url("/json");

  const Result<HttpResponse> response = run(client->request(get("/redirect?to=" + target)));

  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("Location"), target);
  // One request seen means the target was reported to the caller but not fetched.
  EXPECT_EQ(server.requests().size(), 1u);
}

struct RedirectCase {
  const char* name;
  const char* target_host;
  // Whether the second request, to target_host, must still carry the token.
  bool token_follows;
};

class HttpClientRedirectTest : public HttpClientTest,
                               public ::testing::WithParamInterface<RedirectCase> {};

// 127.0.0.1 and localhost are two hosts to libcurl, though both reach the test server.
TEST_P(HttpClientRedirectTest, TokenFollowsARedirectOnlyToTheSameHost) {
  // The first request uses the default host of server.url(); "SameHost" relies on that being
  // 127.0.0.1.
  HttpRequest request = get("/redirect?to=" + server.url("/json", GetParam().target_host));
  request.follow_redirects = true;
  request.bearer_token = kToken;

  const Result<HttpResponse> response = run(client->request(request));

  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->reason, "OK");
  EXPECT_EQ(response->body, R"({"ok":true})");
  const std::vector<SeenRequest> seen = server.requests();
  // ASSERT, since both entries are indexed below: seen[0] is the redirecting request, seen[1] the
  // followed one.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kToken);
  // Proves that the second request really named the target host. The port is the same in both
  // cases, so the host name alone decides about the token.
  EXPECT_EQ(seen[1].header("Host"),
            std::string(GetParam().target_host) + ":" + std::to_string(server.port()));
  if (GetParam().token_follows) {
    EXPECT_EQ(seen[1].header("Authorization"), std::string("Bearer ") + kToken);
  } else {
    // nullopt means the field is absent, not merely empty.
    EXPECT_EQ(seen[1].header("Authorization"), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HttpClientRedirectTest,
                         ::testing::Values(RedirectCase{"SameHost", "127.0.0.1", true},
                                           RedirectCase{"OtherHost", "localhost", false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vellumo::testing

// The environment's proxies: a server on this machine is reached directly, any other server
// through the proxy the environment names.
#include "base/http_client/http_client.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_client_fixture.h"
#include "support/ports.h"
#include "support/temp_app_data.h"

namespace vellumo::testing {
namespace {

class HttpClientLoopbackProxyTest : public HttpClientTest,
                                    public ::testing::WithParamInterface<const char*> {};

// The proxy named by the variable refuses connections: a request sent to it would fail.
TEST_P(HttpClientLoopbackProxyTest, LoopbackServersAreReachedDirectly) {
  const std::string closed_proxy =
      "http://127.0.0.1:" + std::to_string(ephemeral_loopback_port());
  const ScopedEnv proxy(GetParam(), closed_proxy.c_str());
  const ScopedEnv no_proxy("no_proxy", nullptr);
  const ScopedEnv no_proxy_upper("NO_PROXY", nullptr);

  for (const char* host : {"127.0.0.1", "localhost"}) {
    HttpRequest request;
    request.url = server.url("/json", host);
    const Result<HttpResponse> response = run(client->request(request));
    ASSERT_TRUE(response.has_value()) << host << ": " << response.error();
    EXPECT_EQ(response->status, 200) << host;
  }
  const std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/json");
  EXPECT_EQ(seen[1].target, "/json");
}

INSTANTIATE_TEST_SUITE_P(ProxyVariables, HttpClientLoopbackProxyTest,
                         ::testing::Values("http_proxy", "all_proxy", "ALL_PROXY"));

// The test server stands in for the proxy: it receives the request in the absolute form a
// proxy is sent.
TEST_F(HttpClientTest, OtherServersGoThroughTheEnvironmentsProxy) {
  const std::string proxy_url = server.url("");
  const ScopedEnv proxy("http_proxy", proxy_url.c_str());
  const ScopedEnv no_proxy("no_proxy", nullptr);
  const ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  HttpRequest request;
  request.url = "http://models.vellumo-test.invalid/json";

  (void)run(client->request(request));

  const std::vector<SeenRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "http://models.vellumo-test.invalid/json");
}

}  // namespace
}  // namespace vellumo::testing

// The backend test against a scripted backend on loopback: the model-list URL it asks, the
// bearer key it sends or leaves out, and the texts of a refused or silent backend.
#include "engine/load/test_backend.h"

#include <gtest/gtest.h>

#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <string>

#include "fakes/scripted_http_server.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

namespace http = boost::beast::http;
using vellumo::testing::ScriptedAnswer;
using vellumo::testing::ScriptedHttpServer;

// Points an external backend at a scripted HTTP server on loopback, runs test_backend and checks
// both ends: the text the command answers and the requests the server saw. The port is known only
// once the server exists, so configure builds the base URL from it and has to run before test. The
// default script answers the model list with success; the tests for refusal and silence replace
// that answer or hold the route.
class TestBackendTest : public testing::EngineHostFixture {
 protected:
  void configure(const std::string& base_suffix, const std::string& api_key) {
    base_url_ = "http://127.0.0.1:" + std::to_string(server_.port()) + base_suffix;
    ASSERT_TRUE(state_->backend_config.write([&](core::BackendConfig& config) {
      config.mode = core::BackendMode::external;
      config.base_url = base_url_;
      config.api_key = api_key;
    }));
  }

  core::CommandAnswer test(Timing timing = {}) { return run(test_backend(*state_, timing)); }

  // The single scripted answer serves repeated requests too: the trailing-slash test asks three
  // times.
  ScriptedHttpServer server_{
      ScriptedHttpServer::Scripts{{{http::verb::get, "/v1/models"}, {ScriptedAnswer{}}}}};
  // Kept exactly as stored, trailing slashes included, for comparison with the success text.
  std::string base_url_;
};

TEST_F(TestBackendTest, TrailingSlashesAreTrimmedAndTheSuccessShowsTheUrlAsStored) {
  // All three forms must reach /v1/models: from "/v1//" both slashes are removed before the list
  // path is added, otherwise the request would miss the scripted route.
  for (const std::string suffix : {"/v1", "/v1/", "/v1//"}) {
    configure(suffix, " key-1 ");

    const auto answer = test();

    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nlohmann::ordered_json("Connected: " + base_url_)) << suffix;
  }
  const auto seen = server_.requests_to("/v1/models");
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    // The key was stored as " key-1 " with blanks on both sides, so it is trimmed before it goes
    // into the header.
    EXPECT_EQ(request.header("authorization"), "Bearer key-1");
  }
}

TEST_F(TestBackendTest, ABlankKeySendsNoAuthorization) {
  configure("/v1", "   ");

  ASSERT_TRUE(test());

  ASSERT_EQ(server_.requests_to("/v1/models").size(), 1u);
  // No value means that the header is absent, which differs from a "Bearer" header with an empty
  // key.
  EXPECT_EQ(server_.requests_to("/v1/models")[0].header("authorization"), std::nullopt);
}

TEST_F(TestBackendTest, ARefusalNamesTheStatusWithItsStandardReason) {
  // 430 has no registered reason phrase, so a placeholder stands where the other two show their
  // reason.
  const struct {
    int status;
    const char* text;
  } cases[] = {{401, "Backend returned HTTP 401 Unauthorized"},
               {404, "Backend returned HTTP 404 Not Found"},
               {430, "Backend returned HTTP 430 <unknown status code>"}};
  configure("/v1", "");
  for (const auto& c : cases) {
    server_.script(http::verb::get, "/v1/models", {ScriptedAnswer{.status = c.status}});

    const auto answer = test();

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.text);
  }
}

TEST_F(TestBackendTest, ABackendThatStaysSilentPastTheTimeLimitFailsTheConnection) {
  configure("/v1", "");
  server_.hold(http::verb::get, "/v1/models");
  Timing timing;
  // The held route gives no answer, so the wait lasts until this limit; 100 ms keeps the test
  // short.
  timing.backend_test = std::chrono::milliseconds{100};

  const auto answer = test(timing);

  // Released before the assertions, because a failed ASSERT returns at once and would leave the
  // route held while the server is torn down.
  server_.release(http::verb::get, "/v1/models");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Backend connection failed: " + std::string(kRequestTimedOut));
}

}  // namespace
}  // namespace vellumo::engine

// The CORS policy: its origin list and how it recognises and answers a preflight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cors.h"

namespace vellumo::api {
namespace {

// Tests CorsPolicy on bare header fields, without a server. create() checks an origin list and
// yields a policy or nothing; decorate() then adds headers to an answer according to the request's
// origin. is_preflight() needs no policy, only the method and the headers.
TEST(Cors, AllowsExactlyTheFiveOriginsInOrderAndNeverTheWildcard) {
  EXPECT_EQ(vellumo_cors_origins(),
            (std::vector<std::string>{"http://vellumo.localhost", "https://vellumo.localhost",
                                      "vellumo://localhost", "http://localhost:11435",
                                      "http://127.0.0.1:11435"}));
  // One "*" spoils the whole list, even beside a good origin, and an empty list is refused as
  // well. A policy that exists therefore names its origins.
  EXPECT_FALSE(CorsPolicy::create({"http://localhost:11435", "*"}).has_value());
  EXPECT_FALSE(CorsPolicy::create({}).has_value());
}

TEST(Cors, DecoratesOnlyAnswersToAllowedOrigins) {
  const CorsPolicy cors = CorsPolicy::create(vellumo_cors_origins()).value();
  http::fields allowed;
  cors.decorate(allowed, "https://vellumo.localhost");
  EXPECT_EQ(allowed[http::field::access_control_allow_origin], "https://vellumo.localhost");
  // The answer depends on the Origin header, so a cache must not give one origin's answer to
  // another.
  EXPECT_EQ(allowed[http::field::vary], "Origin");
  http::fields other;
  cors.decorate(other, "https://evil.example");
  // nullopt stands for a request without an Origin header.
  cors.decorate(other, std::nullopt);
  // No field may be added at all, so "Vary" has to be absent here too.
  EXPECT_EQ(other.begin(), other.end());
}

struct PreflightCase {
  http::verb method;
  bool origin;
  bool request_method;
  bool preflight;
};

class Preflight : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(Preflight, IsAnOptionsRequestWithOriginAndRequestMethod) {
  http::fields headers;
  // A header is set only if the case asks for it, so a false flag means absent and not empty.
  if (GetParam().origin) {
    headers.set(http::field::origin, "vellumo://localhost");
  }
  if (GetParam().request_method) {
    headers.set(http::field::access_control_request_method, "POST");
  }
  EXPECT_EQ(CorsPolicy::is_preflight(GetParam().method, headers), GetParam().preflight);
}

// The first row meets all three conditions and each other row drops one: the Origin, the requested
// method, or OPTIONS itself. Each condition is thus shown to be necessary, and a POST with both
// headers stays an ordinary request.
INSTANTIATE_TEST_SUITE_P(Cases, Preflight,
                         ::testing::Values(PreflightCase{http::verb::options, true, true, true},
                                           PreflightCase{http::verb::options, false, true, false},
                                           PreflightCase{http::verb::options, true, false, false},
                                           PreflightCase{http::verb::post, true, true, false}));

}  // namespace
}  // namespace vellumo::api

// The guard against requests a web page elsewhere could cause: Host must be a loopback name,
// an Origin must be one of the CORS origins.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/host_origin_guard.h"

namespace vellumo::api {
namespace {

// Hands sets of request headers to refuse_foreign_request, which returns nothing for a request
// that may go on and a finished 403 answer for one that may not. The headers are kept as a list of
// pairs because some cases repeat a field. The accepted origins come from the same list as the
// CORS answers, so the guard and the policy are tested together.
struct GuardCase {
  const char* name;
  std::vector<std::pair<http::field, std::string>> headers;
  std::optional<std::string> refusal;   // the message, none when the request passes
};

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, PassesOrRefusesWith403) {
  http::fields headers;
  for (const auto& [name, value] : GetParam().headers) {
    // insert() adds a further field of the same name, where set() would replace the first. The
    // cases with two Hosts or two Origins depend on that.
    headers.insert(name, value);
  }
  const auto answer =
      refuse_foreign_request(headers, CorsPolicy::create(vellumo_cors_origins()).value());
  if (!GetParam().refusal) {
    EXPECT_FALSE(answer.has_value());
    // A request that passes has no answer to look at, so the checks below must not run.
    return;
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, http::status::forbidden);
  EXPECT_EQ(answer->headers[http::field::content_type], "application/json");
  // The message is put into fixed JSON text, so the whole body has to match, key order included.
  EXPECT_EQ(answer->body,
            R"({"error":{"message":")" + *GetParam().refusal + R"(","type":"vellumo_error"}})");
}

const char* const kHostRefusal = "Forbidden host: only loopback names are served";
const char* const kOriginRefusal = "Forbidden origin: not an allowed origin";

INSTANTIATE_TEST_SUITE_P(
    Cases, Guard,
    ::testing::Values(
        GuardCase{"NoOrigin", {{http::field::host, "127.0.0.1:11435"}}, std::nullopt},
        GuardCase{"AllowedOrigin",
                  {{http::field::host, "localhost:11435"},
                   {http::field::origin, "vellumo://localhost"}},
                  std::nullopt},
        GuardCase{"NoHost", {}, kHostRefusal},
        GuardCase{"TwoHosts",
                  {{http::field::host, "127.0.0.1"}, {http::field::host, "127.0.0.1"}},
                  kHostRefusal},
        GuardCase{"ForeignHost", {{http::field::host, "evil.example"}}, kHostRefusal},
        GuardCase{"ForeignOrigin",
                  {{http::field::host, "127.0.0.1"}, {http::field::origin, "https://evil.example"}},
                  kOriginRefusal},
        GuardCase{"NullOrigin",
                  {{http::field::host, "127.0.0.1"}, {http::field::origin, "null"}},
                  kOriginRefusal},
        GuardCase{"AllowedOriginOnAnotherPort",
                  {{http::field::host, "127.0.0.1"},
                   {http::field::origin, "http://vellumo.localhost:8080"}},
                  kOriginRefusal},
        GuardCase{"SecondOriginForeign",
                  {{http::field::host, "127.0.0.1"},
                   {http::field::origin, "http://127.0.0.1:11435"},
                   {http::field::origin, "https://evil.example"}},
                  kOriginRefusal}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vellumo::api

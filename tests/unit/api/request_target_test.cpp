// Request targets: path segments and query pairs, percent-decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/request_dispatch.h"

namespace vellumo::api {
namespace {

// `path` stays as sent. Splitting comes before decoding, so "%2F" yields a slash inside one
// segment, not a new segment. A trailing slash leaves an empty last segment.
TEST(RequestTarget, DecodesEachSegmentAndEveryQueryPairKeepingOrderAndRepeats) {
  const auto target = parse_request_target("/v1/queue/req%2D7%2Fx/?b=a%20b+c&a=1&b=2&flag");
  ASSERT_TRUE(target.has_value()) << target.error();
  EXPECT_EQ(target->path, "/v1/queue/req%2D7%2Fx/");
  EXPECT_EQ(target->segments, (std::vector<std::string>{"v1", "queue", "req-7/x", ""}));
  EXPECT_EQ(target->query.entries(), (std::vector<Params::Entry>{
                                         {"b", "a b c"}, {"a", "1"}, {"b", "2"}, {"flag", ""}}));
  // A repeated name gives its first value; the later "2" is reachable through `entries()`.
  EXPECT_EQ(target->query.find("b"), "a b c");
  EXPECT_EQ(target->query.find("missing"), std::nullopt);
}

// Unlike a trailing slash after a segment, the lone slash adds no empty segment.
TEST(RequestTarget, RootHasNoSegments) {
  const auto target = parse_request_target("/");
  ASSERT_TRUE(target.has_value());
  EXPECT_TRUE(target->segments.empty());
}

class MalformedTarget : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedTarget, IsRefused) {
  EXPECT_FALSE(parse_request_target(GetParam()).has_value()) << GetParam();
}

// Bad hex digits, an escape cut short, and targets that do not begin with a slash.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedTarget,
                         ::testing::Values("/v1/%zz", "/v1?x=%4", "*", "http://127.0.0.1/health",
                                           "health"));

}  // namespace
}  // namespace vellumo::api

/*
 * Feeds header lines one at a time to HttpHeadParser and checks which head it holds at the end.
 * Each HeadCase pairs a sequence of lines with the expected outcome, and a single test body runs
 * them all. The cases cover what can come before, inside or after the final head: interim answers,
 * redirects, folded values and trailers.
 */
#include "base/http_client/http_client_head_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vellumo {
namespace {

struct HeadCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  bool follows_redirects;
  std::vector<std::string> lines;  // as libcurl delivers them
  bool complete;                   // a final head was recognised by its empty line
  // This and the fields below are compared even when complete is false: "Unfinished" still expects
  // status 200 and its one header.
  int status;
  std::string reason;
  HttpHeaders headers;
};

class HttpHeadParserTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HttpHeadParserTest, KeepsTheFinalHead) {
  const HeadCase& c = GetParam();
  HttpHeadParser parser(c.follows_redirects);
  bool completed_by_a_line = false;
  for (const std::string& line : c.lines) {
    // feed() stands left of || so that it runs for every line. The other way round, the first true
    // would stop the feeding, and "TrailersIgnored" would never pass its trailer on.
    completed_by_a_line = parser.feed(line) || completed_by_a_line;
  }

  EXPECT_EQ(completed_by_a_line, c.complete);
  EXPECT_EQ(parser.complete(), c.complete);
  EXPECT_EQ(parser.head().status, c.status);
  EXPECT_EQ(parser.head().reason, c.reason);
  // ASSERT, because the loop indexes the parser's headers by the expected count. Order matters
  // too.
  ASSERT_EQ(parser.head().headers.size(), c.headers.size());
  for (std::size_t i = 0; i < c.headers.size(); ++i) {
    EXPECT_EQ(parser.head().headers[i].name, c.headers[i].name);
    EXPECT_EQ(parser.head().headers[i].value, c.headers[i].value);
  }
}

// The two redirect cases start with the same three lines. Without following, the empty line
// completes the 302; with following, that head is dropped along with its Location, and the 200
// counts.
INSTANTIATE_TEST_SUITE_P(
    Heads, HttpHeadParserTest,
    ::testing::Values(
        HeadCase{"ReasonWithSpaces", false,
                 {"HTTP/1.1 503 Service Unavailable\r\n", "Content-Type: text/plain\r\n", "\r\n"},
                 true, 503, "Service Unavailable", {{"Content-Type", "text/plain"}}},
        HeadCase{"NoReason", false, {"HTTP/2 200\r\n", "x-a:  padded \r\n", "\r\n"}, true, 200, "",
                 {{"x-a", "padded"}}},
        HeadCase{"InterimThenFinal", false,
                 {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "\r\n"}, true,
                 201, "Created", {}},
        HeadCase{"RedirectNotFollowed", false,
                 {"HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "\r\n"}, true, 302, "Found",
                 {{"Location", "/x"}}},
        HeadCase{"RedirectFollowed", true,
                 {"HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
                  "A: 1\r\n", "\r\n"},
                 true, 200, "OK", {{"A", "1"}}},
        HeadCase{"FoldedValue", false, {"HTTP/1.1 200 OK\r\n", "A: one\r\n", "  two\r\n", "\r\n"},
                 true, 200, "OK", {{"A", "one two"}}},
        HeadCase{"TrailersIgnored", false,
                 {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n", "Trailer-Field: x\r\n", "\r\n"}, true,
                 200, "OK", {{"A", "1"}}},
        HeadCase{"Unfinished", false, {"HTTP/1.1 200 OK\r\n", "A: 1\r\n"}, false, 200, "OK",
                 {{"A", "1"}}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vellumo

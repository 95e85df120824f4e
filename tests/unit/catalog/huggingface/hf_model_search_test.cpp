// The model search against the fake Hub: what is sent, what is kept of the answer, and the
// failure texts.
#include "catalog/huggingface/hf_model_search.h"

#include <gtest/gtest.h>

#include "hub_client_fixture.h"

namespace vellumo::catalog {
namespace {

using nlohmann::json;
using testing::HubAnswer;

class HfModelSearchTest : public HubClientTest {
 protected:
  // Runs the search to its end and hands back either the hits or one error text. Without a token
  // argument the request carries no authorization header.
  Result<std::vector<HfModelSummary>> search(std::string_view query,
                                             std::optional<std::string> token = std::nullopt) {
    return run(search_hf_models(http(), hub(), query, token));
  }
};

TEST_F(HfModelSearchTest, SendsTheTrimmedQueryFormEncodedWithTheFixedPairs) {
  // U+3000 is the ideographic space, so trimming has to know blanks outside ASCII. The inner space
  // stays and is sent as "+", the form encoding, not as "%20".
  ASSERT_TRUE(search("  qwen 2.5 \u3000"));
  ASSERT_EQ(fake().requests().size(), 1u);
  EXPECT_EQ(fake().requests()[0].target,
            "/api/models?search=qwen+2.5&filter=gguf&sort=downloads&direction=-1&limit=20");
  EXPECT_EQ(fake().requests()[0].header("authorization"), std::nullopt);
}

TEST_F(HfModelSearchTest, KeepsUsableHitsInOrderWithTheirValues) {
  // An unusable id drops the whole hit: no slash, two slashes, a space, a number or no id at all.
  // Other fields with odd values leave the hit in place.
  fake().set_search(json::array({
      {{"id", "b/second"}, {"downloads", 5}, {"likes", 2}, {"gated", "auto"}},
      {{"id", "noslash"}},
      {{"id", 42}},
      {{"downloads", 9}},
      {{"id", "a/b/c"}},
      {{"id", "has space/x"}},
      "not an object",
      {{"id", "a/first"}, {"downloads", -1}, {"likes", 1.5}, {"gated", true}},
      {{"id", "c/third"}, {"gated", false}},
      {{"id", "d/fourth"}, {"gated", nullptr}, {"downloads", 7}},
      {{"id", "e/fifth"}, {"gated", 1}},
  }));
  const auto hits = search("q");
  ASSERT_TRUE(hits) << hits.error();
  // The counts -1 and 1.5 become 0, as do missing ones. The string "auto" and true count as gated,
  // while false, null and the number 1 do not. The hits keep the order of the reply.
  const std::vector<HfModelSummary> expected = {{"b/second", 5, 2, true},
                                                {"a/first", 0, 0, true},
                                                {"c/third", 0, 0, false},
                                                {"d/fourth", 7, 0, false},
                                                {"e/fifth", 0, 0, false}};
  EXPECT_EQ(*hits, expected);
  EXPECT_EQ(hf_model_summary_json(expected[0]).dump(),
            R"({"id":"b/second","downloads":5,"likes":2,"gated":true})");
}

TEST_F(HfModelSearchTest, RefusesALongQueryBeforeSending) {
  // The limit of 120 applies after trimming, so these 122 characters pass.
  EXPECT_TRUE(search(" " + std::string(120, 'q') + " "));
  const auto refused = search(std::string(121, 'q'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Search query is too long");
  // The one request is from the accepted query; the refused one never reached the fake.
  EXPECT_EQ(fake().requests().size(), 1u);
  // An empty query is no error. It is sent with an empty search value.
  EXPECT_TRUE(search(""));
  EXPECT_EQ(fake().requests().back().target,
            "/api/models?search=&filter=gguf&sort=downloads&direction=-1&limit=20");
}

struct FailureCase {
  HubAnswer answer;
  std::string error_start;
};

TEST_F(HfModelSearchTest, TurnsEachFailureIntoOneText) {
  // The hint names the host of the Hub in use, which is the fake's loopback address here.
  const std::string hint =
      ". If this repo is gated/private, accept its license on 127.0.0.1 and "
      "enter a read-only HF token.";
  // Status 430 has no registered reason phrase, so a placeholder takes its place. The two replies
  // with status 200 separate valid JSON of the wrong shape from a body that is not JSON.
  const FailureCase cases[] = {
      {{.status = 401, .body = "{}"}, "Hugging Face HTTP 401 Unauthorized" + hint},
      {{.status = 403, .body = "{}"}, "Hugging Face HTTP 403 Forbidden" + hint},
      {{.status = 404, .body = "{}"}, "Hugging Face HTTP 404 Not Found" + hint},
      {{.status = 430, .body = "{}"}, "Hugging Face HTTP 430 <unknown status code>" + hint},
      {{.status = 200, .body = R"({"models":[]})"}, "Invalid Hugging Face model list"},
      {{.status = 200, .body = "<html>"}, "Invalid Hugging Face response: "},
  };
  for (const FailureCase& c : cases) {
    fake().set_answer("/api/models", c.answer);
    const auto hits = search("q");
    ASSERT_FALSE(hits);
    EXPECT_TRUE(hits.error().starts_with(c.error_start)) << hits.error();
    // An expected text ending in ": " is just a beginning, so the prefix check alone would also
    // pass if the reason were missing.
    if (c.error_start.ends_with(": ")) {
      EXPECT_GT(hits.error().size(), c.error_start.size()) << "the parser's reason follows";
    }
  }
}

TEST_F(HfModelSearchTest, SendsATrimmedTokenAndNoBlankOne) {
  ASSERT_TRUE(search("q", "  hf_secret \t"));
  ASSERT_TRUE(search("q", ""));
  // U+00A0 is the no-break space. A token that trims to nothing must send no header at all, rather
  // than a "Bearer" without a value.
  ASSERT_TRUE(search("q", " \u00A0 "));
  const auto requests = fake().requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer hf_secret");
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[2].header("authorization"), std::nullopt);
}

TEST_F(HfModelSearchTest, RefusesATokenThatWouldInjectAHeaderBeforeConnecting) {
  // Trimming does not help against these, since the line break and the tab stand inside the token
  // and DEL is no blank. The token has to be refused as a header value.
  for (const char* token : {"a\r\nX: y", "tab\tinside", "del\x7F"}) {
    const auto hits = search("q", token);
    ASSERT_FALSE(hits);
    EXPECT_TRUE(hits.error().starts_with("Hugging Face connection failed: ")) << hits.error();
    // The token is a secret and error texts may be shown or logged, so the message must not repeat
    // it.
    EXPECT_EQ(hits.error().find(token), std::string::npos);
  }
  EXPECT_TRUE(fake().requests().empty());
}

}  // namespace
}  // namespace vellumo::catalog

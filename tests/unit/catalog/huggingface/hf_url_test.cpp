// Hub URLs: path segments encoded byte for byte, query pairs in form encoding.
#include "catalog/huggingface/hf_url.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::catalog {
namespace {

// One row of the path table: the raw segment handed to hf_url, and the text expected for it after
// "owner/".
struct SegmentCase {
  std::string segment;
  std::string encoded;
};

// Input is raw, never already encoded: "100%" gives "100%25", so a percent sign is escaped again
// and a caller that encodes first would get it twice. A slash inside a segment becomes %2F and
// cannot add a path level, while bytes such as [ ] ^ | pass through unchanged.
TEST(HfUrl, EncodesEachSegmentWithThePathSegmentSet) {
  const SegmentCase cases[] = {
      {"plain-Name_1.gguf", "plain-Name_1.gguf"},
      {"a/b", "a%2Fb"},
      {"with space", "with%20space"},
      {"100%", "100%25"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"q?x#y", "q%3Fx%23y"},
      {"\"<>`{}", "%22%3C%3E%60%7B%7D"},
      {"tab\tdel\x7F", "tab%09del%7F"},
      {"keep!$&'()*+,;=:@[]^|~", "keep!$&'()*+,;=:@[]^|~"},
  };
  for (const SegmentCase& c : cases) {
    const auto url = hf_url("https://huggingface.co/api/models", {"owner", c.segment});
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, "https://huggingface.co/api/models/owner/" + c.encoded) << c.segment;
  }
}

// One slash joins base and segments whether or not the base ends in one.
TEST(HfUrl, AppendsToTheRootAndToABaseWithAFinalSlash) {
  EXPECT_EQ(hf_url("https://huggingface.co", {"o", "n", "resolve", "abc"}).value(),
            "https://huggingface.co/o/n/resolve/abc");
  EXPECT_EQ(hf_url("https://huggingface.co/", {"o"}).value(), "https://huggingface.co/o");
  EXPECT_EQ(hf_url("http://127.0.0.1:8080/api/models/", {"o", "n"}).value(),
            "http://127.0.0.1:8080/api/models/o/n");
}

TEST(HfUrl, RefusesWhatIsNoHierarchicalUrl) {
  EXPECT_EQ(hf_url("mailto:someone", {"x"}).error(), "Invalid Hugging Face URL");
  EXPECT_FALSE(hf_url("not a url", {"x"}));
}

// Differs from the path set: a space becomes "+", "~" becomes %7E and "*" stays. An empty value
// keeps its key and "=".
TEST(HfUrl, FormEncodesQueryPairsInOrder) {
  EXPECT_EQ(with_form_query("https://h/api/models",
                            {{"search", "qwen 2.5"}, {"filter", "gguf"}, {"direction", "-1"}}),
            "https://h/api/models?search=qwen+2.5&filter=gguf&direction=-1");
  EXPECT_EQ(with_form_query("https://h/x", {{"q", "a&b=c/d~e*f\xC3\xA9"}}),
            "https://h/x?q=a%26b%3Dc%2Fd%7Ee*f%C3%A9");
  EXPECT_EQ(with_form_query("https://h/x", {{"search", ""}}), "https://h/x?search=");
}

}  // namespace
}  // namespace vellumo::catalog

// Semantic versions: the parts of valid texts, and the refusal of everything else.
#include "base/semantic_version.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo {
namespace {

TEST(SemanticVersionTest, ReadsTheParts) {
  // The parts are stored without their leading - or +. Only the first hyphen starts the
  // pre-release, so "alpha-1.0a" keeps its own. The largest u64 is still a valid major number.
  const std::pair<std::string, SemanticVersion> cases[] = {
      {"0.7.34", {0, 7, 34, "", ""}},
      {"1.0.0-rc.1", {1, 0, 0, "rc.1", ""}},
      {"1.0.0-alpha-1.0a+build.007", {1, 0, 0, "alpha-1.0a", "build.007"}},
      {"10.20.30+meta", {10, 20, 30, "", "meta"}},
      {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, "", ""}},
  };
  for (const auto& [text, expected] : cases) {
    const auto version = parse_semantic_version(text);
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, expected) << text;
  }
}

// A leading zero is refused in 0.07.34 and in the numeric pre-release 01, while build.007 is
// accepted above. 18446744073709551616 is one past the u64 range and must fail, not wrap.
TEST(SemanticVersionTest, RefusesWhatIsNoSemanticVersion) {
  for (const std::string text :
       {"", "0.7", "0.7.34.0", "v0.7.34", "0.07.34", "0.7.34-", "0.7.34+", "0.7.34-rc..1",
        "0.7.34-01", "0.7.34-rc_1", " 0.7.34", "0.7.34 ", "18446744073709551616.0.0", "1.-2.3"}) {
    const auto version = parse_semantic_version(text);
    ASSERT_FALSE(version) << text;
    EXPECT_EQ(version.error(), "Invalid semantic version: " + text);
  }
}

}  // namespace
}  // namespace vellumo

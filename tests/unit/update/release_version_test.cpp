// The order of release versions.
#include "update/release_version.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::update {
namespace {

struct VersionCase {
  const char* announced;
  const char* current;
  bool newer;
};

class ReleaseVersionOrderTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ReleaseVersionOrderTest, NewerOnlyBySemanticVersionPrecedence) {
  const auto newer = is_newer_version(GetParam().announced, GetParam().current);
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_EQ(*newer, GetParam().newer);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ReleaseVersionOrderTest,
    ::testing::Values(VersionCase{"0.7.35", "0.7.34", true}, VersionCase{"0.7.34", "0.7.34", false},
                      VersionCase{"0.7.33", "0.7.34", false}, VersionCase{"0.10.0", "0.9.99", true},
                      VersionCase{"1.0.0", "0.99.99", true},
                      VersionCase{"18446744073709551616.0.0", "18446744073709551615.0.0", true},
                      VersionCase{"0.7.35-beta", "0.7.34", true},
                      VersionCase{"0.7.34-beta", "0.7.34", false},
                      VersionCase{"0.7.34", "0.7.34-rc.1", true},
                      VersionCase{"1.0.0-alpha.1", "1.0.0-alpha", true},
                      VersionCase{"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
                      VersionCase{"1.0.0-rc.11", "1.0.0-rc.2", true},
                      VersionCase{"1.0.0-rc.1", "1.0.0-beta.11", true},
                      VersionCase{"0.7.35+build.2", "0.7.35+build.1", false},
                      VersionCase{"0.7.35+build", "0.7.34", true}));

class InvalidReleaseVersionTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InvalidReleaseVersionTest, IsRefusedWithItsText) {
  const auto newer = is_newer_version(GetParam(), "0.7.34");
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error(), std::string("Invalid semantic version: ") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Versions, InvalidReleaseVersionTest,
                         ::testing::Values("", "0.7", "0.7.35.1", "v0.7.35", "0.07.35", "0.7.-1",
                                           "0.7.35-", "0.7.35-beta..1", "0.7.35-01", "0.7.35+",
                                           "0.7.35+a_b", " 0.7.35", "0.7.35 "));

TEST(ReleaseVersionOrder, ARunningVersionThatDoesNotParseIsNamed) {
  const auto newer = is_newer_version("0.7.35", "0.7");
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error(), "Invalid semantic version: 0.7");
}

}  // namespace
}  // namespace vellumo::update

// The application's identity and package information, and the grants of its page.
#include "shell/config/shell_identity.h"

#include <gtest/gtest.h>

#include "shell/config/page_grants.h"

namespace vellumo::shell {
namespace {

TEST(ShellIdentityTest, NamesTheApplicationAndItsVersion) {
  const ShellIdentity identity = shell_identity();

  EXPECT_EQ(identity.product_name, "Vellumo");
  // Written by hand here and again as 0, 7, 34 in the next test, so a version change has to update
  // both.
  EXPECT_EQ(identity.version, "0.7.34");
  EXPECT_EQ(identity.identifier, "ai.ostrafy.vellumo");
}

TEST(ShellIdentityTest, ThePackageVersionIsTheBuildsVersionParsed) {
  const auto package = package_info();

  // The version is parsed from text, which can fail, so the result is checked before its members
  // are read.
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->name, "Vellumo");
  EXPECT_EQ(package->version, (SemanticVersion{0, 7, 34, "", ""}));
  EXPECT_EQ(package->authors, "Ostrafy");
  EXPECT_EQ(package->description, "Vellumo lightweight Windows runtime with OpenAI-compatible API");
  EXPECT_EQ(package->short_name, "vellumo");
}

// A grant depends on the window's label: "main" gets both operations, while "settings" and an
// empty label are each refused one of them.
TEST(PageGrantsTest, OnlyTheMainWindowsPageMaySubscribeToEvents) {
  const PageGrants grants = page_grants();

  EXPECT_TRUE(grants.allows("main", ShellOperation::event_listen));
  EXPECT_TRUE(grants.allows("main", ShellOperation::event_unlisten));
  EXPECT_FALSE(grants.allows("settings", ShellOperation::event_listen));
  EXPECT_FALSE(grants.allows("", ShellOperation::event_unlisten));
}

}  // namespace
}  // namespace vellumo::shell

// The fixture page in a real web page of the shell's profile, served under the content security
// policy: its own scripts run, its inline script does not, its style attribute takes effect,
// and a script from another origin is not loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/assets/page_policy.h"
#include "unit/shell/fixture_profile.h"
#include "unit/shell/page_script.h"

namespace vellumo::shell {
namespace {

using ::testing::UnorderedElementsAre;
using vellumo::testing::evaluate;

class PagePolicyTest : public vellumo::testing::FixtureProfileTest {};

TEST_F(PagePolicyTest, OnlyThePagesOwnScriptFilesRunAndStyleAttributesApply) {
  ASSERT_TRUE(start_with_fixture_page());

  const nlohmann::json seen = evaluate(page(), R"({
      policy: document.head.firstElementChild.getAttribute('content'),
      ownScriptRan: window.crlfRan === true,
      inlineRan: window.inlineRan === true,
      color: getComputedStyle(document.getElementById('styled')).color,
      violations: window.violations,
  })");

  EXPECT_EQ(seen["policy"],
            with_script_hash_sources(policy(), assets().hash_sources("/index.html")));
  EXPECT_EQ(seen["ownScriptRan"], true);
  EXPECT_EQ(seen["inlineRan"], false);
  EXPECT_EQ(seen["color"], "rgb(1, 2, 3)");
  EXPECT_THAT(seen["violations"].get<std::vector<std::string>>(),
              UnorderedElementsAre("script-src-elem inline",
                                   "script-src-elem https://scripts.example.com/foreign.js"));
}

}  // namespace
}  // namespace vellumo::shell

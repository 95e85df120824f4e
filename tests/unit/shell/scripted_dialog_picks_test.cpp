// The dialogs' test hook: a JSON array in VELLUMO_TEST_DIALOG_PICKS answers the dialogs in
// order, null and every dialog after the list cancelled; anything else shows the dialogs.
#include "shell/scripted_dialog_picks.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/build_settings.h"
#include "support/temp_app_data.h"

namespace vellumo::shell {
namespace {

struct Script {
  const char* variable;          // nullptr: unset
  std::vector<QString> answers;  // the next three picks; empty: the dialogs are shown
};

TEST(ScriptedDialogPicksTest, AnArrayAnswersTheDialogsInOrderAndAnythingElseShowsThem) {
  if (!build_settings::test_hooks) GTEST_SKIP() << "built without the test hooks";
  for (const Script& script : {
           Script{R"(["/picked/python", null])", {"/picked/python", "", ""}},
           Script{"[]", {"", "", ""}},
           Script{nullptr, {}},
           Script{"", {}},
           Script{"/picked/python", {}},
           Script{R"({"picks": []})", {}},
       }) {
    const testing::ScopedEnv env("VELLUMO_TEST_DIALOG_PICKS", script.variable);
    auto picks = ScriptedDialogPicks::from_environment();
    const char* shown = script.variable ? script.variable : "unset";
    ASSERT_EQ(picks.has_value(), !script.answers.empty()) << shown;
    for (const QString& answer : script.answers) {
      EXPECT_EQ(picks->next(), answer) << shown;
    }
  }
}

}  // namespace
}  // namespace vellumo::shell

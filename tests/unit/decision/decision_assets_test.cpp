// The decision assets: where each comes from, the checks on disk, and the stored choice.
#include "decision/decision_assets.h"

#include <gtest/gtest.h>

#include "decision/decision_settings_store.h"
#include "fakes/fake_decision_assets.h"
#include "platform/files/durable_file.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::decision {
namespace {

using vellumo::testing::FakeDecisionAssets;
using vellumo::testing::ScopedEnv;

// Resolves the decision assets from environment variables and from a JSON file in a temporary app
// data folder, and compares the resulting codes. A FakeDecisionAssets lays out usable assets and
// points the variables at them; a test then replaces or unsets single variables through ScopedEnv
// and asks resolved_code(). The fake therefore has to be created before the ScopedEnv that
// overrides it. The tests of the stored choice write the file through store_decision_assets, or
// put faulty text there directly.
class DecisionAssetsTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    // After the base SetUp, so that settings held from an earlier test are dropped once the new
    // app data folder is in place.
    decision_settings_store().forget_for_testing();
  }

  std::filesystem::path assets_file() const {
    return local_app_data() / "Vellumo" / "decision-assets.json";
  }
  std::string resolved_code() const {
    const auto resolved = resolve_decision_assets();
    return resolved ? std::string("ok") : resolved.error();
  }
};

TEST_F(DecisionAssetsTest, TheVariablesAloneResolveEveryAsset) {
  const FakeDecisionAssets assets(root() / "assets");
  const auto resolved = resolve_decision_assets();
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->script, assets.script());
  EXPECT_EQ(resolved->source, assets.source());
  EXPECT_EQ(resolved->model, assets.model());
  EXPECT_EQ(resolved->idle_seconds, 0u);
  EXPECT_TRUE(decision_assets_ready());
}

TEST_F(DecisionAssetsTest, EachBrokenAssetGivesItsCode) {
  const FakeDecisionAssets assets(root() / "assets");
  const auto linked_checkout = root() / "linked";
  // Git marks a linked worktree with a .git file where an ordinary checkout has a folder. The row
  // expects ok although the test never creates the place it points to, so the check does not
  // follow it.
  vellumo::testing::write_text(linked_checkout / ".git", "gitdir: elsewhere");
  // The script exists but has nothing beside it, so its refusal is not due to a missing script
  // file.
  const auto bare_script = root() / "bare" / "script.py";
  vellumo::testing::write_text(bare_script, "");
  struct Case {
    const char* name;
    const char* variable;
    std::optional<std::string> value;  // none: unset
    std::string code;
  };
  // Two kinds of failure: DECISION_CONFIG_REQUIRED when a variable is unset and nothing takes its
  // place, INVALID_DECISION_PATH when a value is given but unusable. An empty string counts as
  // given, so it belongs to the second kind.
  const std::vector<Case> cases = {
      {"python unset, nothing stored", "VELLUMO_DECISION_PYTHON", std::nullopt,
       "DECISION_CONFIG_REQUIRED"},
      {"python empty", "VELLUMO_DECISION_PYTHON", "", "INVALID_DECISION_PATH"},
      {"python relative", "VELLUMO_DECISION_PYTHON", "python3", "INVALID_DECISION_PATH"},
      {"python a folder", "VELLUMO_DECISION_PYTHON", root().string(), "INVALID_DECISION_PATH"},
      {"script without preflight", "VELLUMO_DECISION_SCRIPT", bare_script.string(),
       "INVALID_DECISION_PATH"},
      {"script unset, no default", "VELLUMO_DECISION_SCRIPT", std::nullopt,
       "DECISION_CONFIG_REQUIRED"},
      {"checkout without .git", "VELLUMO_DECISION_SOURCE", root().string(),
       "INVALID_DECISION_PATH"},
      {"linked worktree", "VELLUMO_DECISION_SOURCE", linked_checkout.string(), "ok"},
      {"model without manifest", "VELLUMO_DECISION_MODEL", root().string(),
       "INVALID_DECISION_PATH"},
  };
  for (const auto& c : cases) {
    // Restored at the end of each pass, so a row breaks one asset and finds the others intact.
    const ScopedEnv changed(c.variable, c.value ? c.value->c_str() : nullptr);
    EXPECT_EQ(resolved_code(), c.code) << c.name;
  }
}

TEST_F(DecisionAssetsTest, AStoredChoiceStandsInForUnsetVariablesButNotForEmptyOnes) {
  const FakeDecisionAssets assets(root() / "assets");
  ASSERT_TRUE(store_decision_assets({.python = VELLUMO_FAKE_DECISION_PROVIDER,
                                     .source = assets.source(),
                                     .model = assets.model()}));
  {
    // Only the three variables that a stored choice can replace are unset. The script is not part
    // of that choice, so its variable stays as the fake set it.
    const ScopedEnv python("VELLUMO_DECISION_PYTHON", nullptr);
    const ScopedEnv source("VELLUMO_DECISION_SOURCE", nullptr);
    const ScopedEnv model("VELLUMO_DECISION_MODEL", nullptr);
    EXPECT_EQ(resolved_code(), "ok");
    // The stored model resolved a moment ago. An empty variable still wins over it and fails,
    // where an unset one gives way.
    const ScopedEnv empty("VELLUMO_DECISION_MODEL", "");
    EXPECT_EQ(resolved_code(), "INVALID_DECISION_PATH");
  }
  // Fixes the layout of the file: python first, although nlohmann's default object would sort
  // model ahead of it, an indent of two and no newline at the end.
  const auto text = vellumo::testing::read_text(assets_file()).value_or("");
  EXPECT_TRUE(text.starts_with("{\n  \"python\": ")) << text;
  EXPECT_TRUE(text.ends_with("\"\n}")) << text;
}

TEST_F(DecisionAssetsTest, AStoredFileThatIsNotStrictIsIgnoredWhole) {
  const FakeDecisionAssets assets(root() / "assets");
  // With this variable unset, the file is the only place python could come from, so ignoring the
  // file shows up as DECISION_CONFIG_REQUIRED.
  const ScopedEnv python("VELLUMO_DECISION_PYTHON", nullptr);
  // In turn: an unknown key, python given twice, an array instead of an object, and 16 × 1024 + 1
  // blanks. In none of them may a usable-looking python path be picked out of the rest.
  for (const std::string& text :
       {std::string(R"({"python":"/x","source":"/y","model":"/z","extra":1})"),
        std::string(R"({"python":"/x","python":"/x","source":"/y","model":"/z"})"),
        std::string(R"(["/x","/y","/z"])"), std::string(16385, ' ')}) {
    vellumo::testing::write_text(assets_file(), text);
    EXPECT_FALSE(read_stored_decision_assets()) << text.substr(0, 60);
    EXPECT_EQ(resolved_code(), "DECISION_CONFIG_REQUIRED");
  }
}

TEST_F(DecisionAssetsTest, StoringRefusesBadPicksAndAFailedWriteKeepsTheOldFile) {
  const FakeDecisionAssets assets(root() / "assets");
  const StoredDecisionAssets good{
      .python = VELLUMO_FAKE_DECISION_PROVIDER, .source = assets.source(), .model = assets.model()};
  ASSERT_TRUE(store_decision_assets(good));
  const auto before = vellumo::testing::read_text(assets_file());
  const char* const refusal =
      "Select Python executable, reviewed Git checkout and local model manifest directory.";
  // Each pick spoils one field and keeps the other two good. The refusal is the same text for all
  // three, so it does not tell which field was at fault.
  for (const StoredDecisionAssets& bad : {StoredDecisionAssets{"python3", good.source, good.model},
                                          StoredDecisionAssets{good.python, root(), good.model},
                                          StoredDecisionAssets{good.python, good.source, root()}}) {
    EXPECT_EQ(store_decision_assets(bad).error(), refusal);
  }
  // Rename is the step at which new content would take the old file's place. After a failure
  // there, the earlier text must still read back unchanged.
  platform::testing::fail_next_durable_write_at(platform::testing::DurableWriteStep::rename);
  EXPECT_FALSE(store_decision_assets(good));
  EXPECT_EQ(vellumo::testing::read_text(assets_file()), before);
  // The picks are good, so the error must be about the missing folder and not repeat the refusal
  // above.
  const ScopedEnv no_data("LOCALAPPDATA", "");
  EXPECT_EQ(store_decision_assets(good).error(), "Decision assets directory unavailable");
}

}  // namespace
}  // namespace vellumo::decision

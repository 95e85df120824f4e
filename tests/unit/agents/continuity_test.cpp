// The folder of the continuity ledger.
#include "agents/continuity.h"

#include <gtest/gtest.h>

#include "platform/files/known_folders.h"
#include "support/temp_app_data.h"

namespace vellumo::agents {
namespace {

// The folder is chosen from the environment: LOCALAPPDATA first, then XDG_DATA_HOME, then a
// private temporary folder. The tests remove one choice after another and check the path, then
// that asking for it creates nothing.
class ContinuityDir : public vellumo::testing::TempAppDataTest {
 protected:
  // Environment variables outlive a test, so XDG_DATA_HOME is removed here to keep it out of the
  // next one.
  void TearDown() override {
    vellumo::testing::set_env("XDG_DATA_HOME", nullptr);
    TempAppDataTest::TearDown();
  }
};

TEST_F(ContinuityDir, LocalAppDataComesFirst) {
  vellumo::testing::set_env("XDG_DATA_HOME", (root() / "xdg").string().c_str());
  EXPECT_EQ(continuity_data_dir().value(), local_app_data() / "Vellumo" / "agent-continuity");
}

TEST_F(ContinuityDir, ThenXdgDataHome) {
  // LOCALAPPDATA has to be out of the way, or it would win again.
  vellumo::testing::set_env("LOCALAPPDATA", "");
  vellumo::testing::set_env("XDG_DATA_HOME", (root() / "xdg").string().c_str());
  EXPECT_EQ(continuity_data_dir().value(), root() / "xdg" / "Vellumo" / "agent-continuity");
}

TEST_F(ContinuityDir, ThenTheUsersPrivateTemporaryFolder) {
  vellumo::testing::set_env("LOCALAPPDATA", "");
  vellumo::testing::set_env("XDG_DATA_HOME", nullptr);
  // Only this fallback has the extra vellumo-user level.
  EXPECT_EQ(continuity_data_dir().value(),
            platform::private_temp_dir().value() / "vellumo-user" / "Vellumo" / "agent-continuity");
}

TEST_F(ContinuityDir, IsNotCreatedByAskingForIt) {
  ASSERT_TRUE(continuity_data_dir());
  // Checking the parent folder covers agent-continuity inside it as well.
  EXPECT_FALSE(std::filesystem::exists(local_app_data() / "Vellumo"));
}

}  // namespace
}  // namespace vellumo::agents

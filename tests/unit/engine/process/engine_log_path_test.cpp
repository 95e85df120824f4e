// The managed llama-server's log lives in this user's private folder inside TEMP and is named
// after this process.
#include "engine/process/engine_log_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files/known_folders.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

class EngineLogPathTest : public vellumo::testing::TempAppDataTest {};

TEST_F(EngineLogPathTest, IsNamedAfterThisProcessInThePrivateTemporaryFolder) {
  const auto folder = platform::private_temp_dir();
  ASSERT_TRUE(folder) << folder.error();
  const auto inside = folder->lexically_relative(temp());
  ASSERT_TRUE(!inside.empty() && *inside.begin() != "..") << *folder << " is not in " << temp();
  EXPECT_EQ(engine_log_path(),
            *folder / ("vellumo-llama-server-" + std::to_string(platform::process_id()) + ".log"));
}

}  // namespace
}  // namespace vellumo::engine

// The managed llama-server's log lives in TEMP and is named after this process.
#include "engine/engine_log_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/known_folders.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

class EngineLogPathTest : public vellumo::testing::TempAppDataTest {};

TEST_F(EngineLogPathTest, IsNamedAfterThisProcessInTheTemporaryFolder) {
  EXPECT_EQ(engine_log_path(),
            temp() / ("vellumo-llama-server-" + std::to_string(platform::process_id()) + ".log"));
}

}  // namespace
}  // namespace vellumo::engine

// The POSIX protection of the Vision API key: its key file lives in a folder private to the
// user, and without that key a stored key cannot be read back.
#include <gtest/gtest.h>

#include <filesystem>

#include "chat/vision/vl_config_commands.h"
#include "chat/vision/vl_key_storage.h"
#include "chat/vision/vl_settings_file.h"
#include "core/runtime_state.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;

json config_args() {
  return {{"config",
           {{"enabled", true},
            {"endpoint", "http://h/v1"},
            {"apiKey", "sk-live-0123456789abcdef"},
            {"model", "m"}}}};
}

class VlKeyFolder : public vellumo::testing::TempAppDataTest {};

TEST_F(VlKeyFolder, IsPrivateToTheUser) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  ASSERT_TRUE(save_vl_config(state, config_args()));
  EXPECT_EQ(std::filesystem::status(vl_key_dir().value()).permissions(),
            std::filesystem::perms::owner_all);
}

TEST_F(VlKeyFolder, WithoutItTheStoredKeyReadsAsNoKey) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  ASSERT_TRUE(save_vl_config(state, config_args()));
  std::filesystem::remove_all(vl_key_dir().value());  // as if copied from another user
  const VlConfig loaded = load_vl_settings();
  EXPECT_EQ(loaded.api_key, "");
  EXPECT_TRUE(loaded.enabled);
}

}  // namespace
}  // namespace vellumo::chat

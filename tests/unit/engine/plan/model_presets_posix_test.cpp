// The measured Talvo v2 file is the file itself: a symbolic link to it is not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/plan/model_presets.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;

class TalvoLinkTest : public testing::TempAppDataTest {};

TEST_F(TalvoLinkTest, ALinkToTheMeasuredFileIsNotIt) {
  const auto path = root() / "Talvo-v2-Q4_K_M.gguf";
  testing::write_text(path, "GGUF");
  fs::resize_file(path, 21'163'544'736);
  fs::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
                std::chrono::nanoseconds(1'767'225'600'000'000'000))));
  ASSERT_TRUE(is_talvo_v2_file(path));
  fs::create_directories(root() / "link");
  fs::create_symlink(path, root() / "link" / "Talvo-v2-Q4_K_M.gguf");
  EXPECT_FALSE(is_talvo_v2_file(root() / "link" / "Talvo-v2-Q4_K_M.gguf"));
}

}  // namespace
}  // namespace vellumo::engine

// The default window icon of a Windows program that carries no icon resource: the warning,
// and no icon. (The program with the resources is the windows_resources suite.)
#include "shell/config/default_window_icon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"

namespace vellumo::shell {
namespace {

TEST(DefaultWindowIconTest, WithoutTheIconResourceWarnsAndGivesNoIcon) {
  std::vector<std::string> lines;
  const LogSink before =
      set_log_sink_for_testing([&](std::string_view line) { lines.emplace_back(line); });
  const auto icon = load_default_window_icon();
  set_log_sink_for_testing(before);

  EXPECT_FALSE(icon);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("failed to load the default window icon from the "
                                              "application icon resource: LoadImageW: "));
}

}  // namespace
}  // namespace vellumo::shell

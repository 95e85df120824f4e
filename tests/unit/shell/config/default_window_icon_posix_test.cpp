// The default window icon outside Windows: the artwork compiled into the program.
#include "shell/config/default_window_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"

namespace vellumo::shell {
namespace {

// The alpha of the pixel at (x, y).
int alpha_at(const platform::RgbaImage& icon, int x, int y) {
  return icon.pixels[(static_cast<std::size_t>(y) * icon.width + x) * 4 + 3];
}

TEST(DefaultWindowIconTest, IsTheArtworkAsRgbaAtItsOwnSize) {
  std::vector<std::string> lines;
  const LogSink before =
      set_log_sink_for_testing([&](std::string_view line) { lines.emplace_back(line); });
  const auto icon = load_default_window_icon();
  set_log_sink_for_testing(before);

  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  ASSERT_EQ(icon->pixels.size(), 256u * 256u * 4u);
  EXPECT_EQ(alpha_at(*icon, 0, 0), 0) << "the corners are transparent";
  EXPECT_EQ(alpha_at(*icon, 128, 128), 255);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace vellumo::shell

// window-layout.json with real files in a temporary LOCALAPPDATA: the plausibility rule, what
// the loader accepts, and when the writer writes.
#include "core/window_layout/window_layout_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "core/settings/app_paths.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::core {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

// A rectangle between these two extremes is 4,294,967,295 wide, which does not fit in 32 bits. A
// width computed in std::int32_t would overflow, which is undefined for signed integers.
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// The file of a window on a 1920 × 1040 work area whose monitor has no name.
constexpr char kExampleFile[] =
    R"({"version":1,"monitor":null,"monitor_origin":[0,0],)"
    R"("work":{"left":0,"top":0,"right":1920,"bottom":1040},)"
    R"("normal":{"left":240,"top":40,"right":1680,"bottom":1000},)"
    R"("scale":1.0,"maximized":false,"fullscreen":false,"decorated":true})";

// Has to match kExampleFile member for member: the load tests compare against this layout, and the
// write test expects exactly that text for it.
Layout example_layout() {
  return Layout{.version = 1,
                .monitor = std::nullopt,
                .monitor_origin = {0, 0},
                .work = {0, 0, 1920, 1040},
                .normal = {240, 40, 1680, 1000},
                .scale = 1.0,
                .maximized = false,
                .fullscreen = false,
                .decorated = true};
}

struct RectCase {
  const char* name;
  Rect rect;
  bool plausible;
};

// Both sides must be 64 to 100,000 long and each edge must lie within ±1,000,000, bounds included.
// In the cases about edges the sides are in order, so the edge alone decides: from -1,000,001 to
// -999,000 is 1,001 wide, and from -1,000,000 to -999,936 exactly 64.
TEST(WindowLayoutPlausibilityTest, RectanglesKeepToTheirBounds) {
  const RectCase cases[] = {
      {"smallest", {0, 0, 64, 64}, true},
      {"63 wide", {0, 0, 63, 64}, false},
      {"63 high", {0, 0, 64, 63}, false},
      {"largest", {0, 0, 100'000, 100'000}, true},
      {"100001 wide", {0, 0, 100'001, 64}, false},
      {"100001 high", {0, 0, 64, 100'001}, false},
      {"edges at the limits", {-1'000'000, -1'000'000, -999'936, -999'936}, true},
      {"right at the limit", {999'000, 0, 1'000'000, 64}, true},
      {"left beyond the limit", {-1'000'001, 0, -999'000, 64}, false},
      {"bottom beyond the limit", {0, 999'000, 64, 1'000'001}, false},
      {"right before left", {100, 0, 0, 64}, false},
      {"extremes of 32 bits", {kMin32, kMin32, kMax32, kMax32}, false},
  };
  for (const auto& [name, rect, plausible] : cases) {
    EXPECT_EQ(rect_is_plausible(rect), plausible) << name;
  }
}

struct LayoutCase {
  const char* name;
  Layout layout;
  bool plausible;
};

// Everything but the scale stays valid, so the scale alone decides whether the layout is
// plausible.
Layout with_scale(double scale) {
  Layout layout = example_layout();
  layout.scale = scale;
  return layout;
}

TEST(WindowLayoutPlausibilityTest, LayoutsNeedVersionOneTwoRectanglesAndAScale) {
  Layout version_two = example_layout();
  version_two.version = 2;
  Layout narrow_window = example_layout();
  narrow_window.normal.right = narrow_window.normal.left + 50;
  Layout narrow_work = example_layout();
  // The left edge of the example's work area is 0, so this makes it 63 wide, one less than
  // allowed.
  narrow_work.work.right = 63;
  const LayoutCase cases[] = {
      {"the example", example_layout(), true},
      {"version 2", version_two, false},
      {"a window 50 wide", narrow_window, false},
      {"a work area 63 wide", narrow_work, false},
      {"scale 0.5", with_scale(0.5), true},
      {"scale 8", with_scale(8.0), true},
      {"scale 0.49", with_scale(0.49), false},
      {"scale 8.01", with_scale(8.01), false},
      {"scale not a number", with_scale(std::nan("")), false},
      {"scale infinite", with_scale(std::numeric_limits<double>::infinity()), false},
  };
  for (const auto& [name, layout, plausible] : cases) {
    EXPECT_EQ(layout_is_plausible(layout), plausible) << name;
  }
}

class WindowLayoutFileTest : public vellumo::testing::TempAppDataTest {
 protected:
  fs::path layout_file() const { return local_app_data() / "Vellumo" / "window-layout.json"; }
};

struct LoadCase {
  // Becomes part of the test's name, so it must be unique in the suite and made of letters and
  // digits, without spaces.
  const char* name;
  std::string text;
  std::optional<Layout> loaded;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LoadCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Each LoadCase runs as a test of its own with a fresh fixture, so no file is carried from one
// case to the next.
class WindowLayoutLoadTest : public WindowLayoutFileTest,
                             public ::testing::WithParamInterface<LoadCase> {};

// A file that breaks a rule gives no layout at all; the loader neither repairs a value nor returns
// part of a record. The monitor may be missing, which counts as null, and unknown members are
// skipped, but a missing "decorated" rejects the file.
TEST_P(WindowLayoutLoadTest, LoadsOnlyAUsableRecord) {
  write_text(layout_file(), GetParam().text);
  EXPECT_EQ(load_window_layout(), GetParam().loaded);
}

// The example file with `from` replaced by `to`.
std::string example_with(const std::string& from, const std::string& to) {
  std::string text = kExampleFile;
  // Replaces the first match only. `from` must occur in the example: otherwise find gives npos and
  // replace throws std::out_of_range.
  text.replace(text.find(from), from.size(), to);
  return text;
}

Layout named(std::string name) {
  Layout layout = example_layout();
  layout.monitor = std::move(name);
  return layout;
}

// The example padded with white space to `size` bytes.
std::string padded_example(std::size_t size) {
  std::string text = kExampleFile;
  // `size` must not be below the example's length, since the unsigned subtraction would wrap
  // around. White space after a JSON value is allowed, so the padding changes nothing but the
  // size.
  text.append(size - text.size(), ' ');
  return text;
}

// The numbers sit right at the limits. 16,384 bytes load and one more does not. A right edge of
// 303 with the left at 240 leaves 63, one short of the smallest width. 4294967536 is 2^32 + 240:
// cut to 32 bits it would be the valid 240 again, so the loader has to check the range before it
// narrows the value. A member given twice is refused even when both values agree.
INSTANTIATE_TEST_SUITE_P(
    Files, WindowLayoutLoadTest,
    ::testing::Values(
        LoadCase{"TheExample", kExampleFile, example_layout()},
        LoadCase{"ANamedMonitor", example_with(R"("monitor":null)", R"("monitor":"DELL U2720Q")"),
                 named("DELL U2720Q")},
        LoadCase{"NoMonitorMember", example_with(R"("monitor":null,)", ""), example_layout()},
        LoadCase{"AFutureMember", example_with(R"("version":1,)", R"("version":1,"tint":[1,2],)"),
                 example_layout()},
        LoadCase{"ExactlySixteenKiB", padded_example(16'384), example_layout()},
        LoadCase{"OneByteMore", padded_example(16'385), std::nullopt},
        LoadCase{"NoDecoratedMember", example_with(R"(,"decorated":true)", ""), std::nullopt},
        LoadCase{"ScaleTwice", example_with(R"("scale":1.0)", R"("scale":1.0,"scale":1.0)"),
                 std::nullopt},
        LoadCase{"VersionTwo", example_with(R"("version":1)", R"("version":2)"), std::nullopt},
        LoadCase{"NegativeVersion", example_with(R"("version":1)", R"("version":-1)"),
                 std::nullopt},
        LoadCase{"AWindow63Wide", example_with(R"("right":1680)", R"("right":303)"), std::nullopt},
        LoadCase{"ACoordinateBeyond32Bits", example_with(R"("left":240)", R"("left":4294967536)"),
                 std::nullopt},
        LoadCase{"OriginOfThreeValues",
                 example_with(R"("monitor_origin":[0,0])", R"("monitor_origin":[0,0,0])"),
                 std::nullopt},
        LoadCase{"ScaleOf8Point01", example_with(R"("scale":1.0)", R"("scale":8.01)"),
                 std::nullopt},
        LoadCase{"TextAfterTheRecord", std::string(kExampleFile) + " x", std::nullopt},
        LoadCase{"NotJson", "window layout", std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// The second half puts a good file in place first, so there it is the environment and not a
// missing file that stops the load.
TEST_F(WindowLayoutFileTest, NothingLoadsWithoutAFileOrWithoutLocalAppData) {
  EXPECT_EQ(load_window_layout(), std::nullopt);
  write_text(layout_file(), kExampleFile);
  vellumo::testing::set_env("LOCALAPPDATA", "");
  EXPECT_EQ(load_window_layout(), std::nullopt);
}

// The fixture starts without the Vellumo folder, so the write has to make it. The text must equal
// kExampleFile byte for byte, and the load tests read the same text back into example_layout(),
// which ties writer and loader to one format.
TEST_F(WindowLayoutFileTest, TheWriteLeavesTheCompactRecordInANewFolderAndNoTemporaryFile) {
  EXPECT_TRUE(write_window_layout_file(example_layout()));

  EXPECT_EQ(read_text(layout_file()), kExampleFile);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(layout_file().parent_path()), fs::directory_iterator()),
      1)
      << "no temporary file is left behind";
}

// The failure is reported by the return value, and it comes before any folder is made.
TEST_F(WindowLayoutFileTest, WithoutLocalAppDataTheWriteFailsAndMakesNoFolder) {
  vellumo::testing::set_env("LOCALAPPDATA", "");

  EXPECT_FALSE(write_window_layout_file(example_layout()));
  EXPECT_FALSE(fs::exists(local_app_data() / "Vellumo"));
}

}  // namespace
}  // namespace vellumo::core

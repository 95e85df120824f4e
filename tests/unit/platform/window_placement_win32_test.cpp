// The normal place of a plain window that the test creates: set in screen coordinates, kept by
// the system in workspace coordinates, read back.
#include "platform/window_placement_win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace vellumo::platform::win32 {
namespace {

// A plain overlapped window of its own class, never shown by the test itself; destroyed with
// the object.
class PlainWindow {
 public:
  PlainWindow() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    RegisterClassExW(&window_class);  // fails harmlessly when an earlier window registered it
    handle_ = CreateWindowExW(0, kClassName, L"Vellumo placement test", WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, 300, 200, nullptr, nullptr,
                              window_class.hInstance, nullptr);
    if (handle_ == nullptr) creation_error_ = GetLastError();
  }
  ~PlainWindow() {
    if (handle_ != nullptr) DestroyWindow(handle_);
  }
  PlainWindow(const PlainWindow&) = delete;
  PlainWindow& operator=(const PlainWindow&) = delete;

  HWND get() const { return handle_; }
  DWORD creation_error() const { return creation_error_; }

 private:
  static constexpr const wchar_t* kClassName = L"VellumoPlacementTest";
  HWND handle_ = nullptr;
  DWORD creation_error_ = 0;
};

// The placement as the system holds it, in workspace coordinates.
WINDOWPLACEMENT system_placement(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  EXPECT_NE(GetWindowPlacement(window, &placement), 0);
  return placement;
}

// The system's own offset between workspace and screen coordinates on the window's monitor.
POINT system_offset(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  EXPECT_NE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info), 0);
  return POINT{.x = info.rcWork.left - info.rcMonitor.left,
               .y = info.rcWork.top - info.rcMonitor.top};
}

void expect_rect(const RECT& actual, LONG left, LONG top, LONG right, LONG bottom,
                 const char* what) {
  EXPECT_EQ(actual.left, left) << what;
  EXPECT_EQ(actual.top, top) << what;
  EXPECT_EQ(actual.right, right) << what;
  EXPECT_EQ(actual.bottom, bottom) << what;
}

constexpr WorkspaceOffset kOffset{.x = 10, .y = 20};
constexpr RECT kScreenRect{.left = 60, .top = 70, .right = 460, .bottom = 370};

class WindowPlacementWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under wine without a display, windows need its null graphics driver
    // (scripts/test-windows sets it in the prefix).
    ASSERT_NE(window_.get(), nullptr)
        << "CreateWindowExW failed, error " << window_.creation_error();
  }

  PlainWindow window_;
};

TEST_F(WindowPlacementWin32Test, SetsTheNormalRectangleInWorkspaceCoordinatesAndReadsItBack) {
  ASSERT_TRUE(set_window_placement(window_.get(), kOffset, {.normal = kScreenRect}));

  const WINDOWPLACEMENT held = system_placement(window_.get());
  expect_rect(held.rcNormalPosition, 50, 50, 450, 350, "held by the system");
  EXPECT_EQ(held.showCmd, static_cast<UINT>(SW_SHOWNORMAL));

  const auto read = window_placement_of(window_.get(), kOffset);
  ASSERT_TRUE(read.has_value());
  expect_rect(read->normal, 60, 70, 460, 370, "read back");
  EXPECT_FALSE(read->maximized);

  // Shown normally, the window stands on its normal rectangle, moved by the system's own offset.
  const POINT offset = system_offset(window_.get());
  const auto rect = window_rect_of(window_.get());
  ASSERT_TRUE(rect.has_value());
  expect_rect(*rect, 50 + offset.x, 50 + offset.y, 450 + offset.x, 350 + offset.y, "on screen");
}

TEST_F(WindowPlacementWin32Test, AMaximizedWindowKeepsItsNormalRectangle) {
  ASSERT_TRUE(
      set_window_placement(window_.get(), kOffset, {.normal = kScreenRect, .maximized = true}));

  EXPECT_NE(IsZoomed(window_.get()), 0);
  const auto read = window_placement_of(window_.get(), kOffset);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->maximized);
  expect_rect(read->normal, 60, 70, 460, 370, "read back");
}

TEST_F(WindowPlacementWin32Test, ARectangleMovedBeyond32BitsIsNeitherReadNorSet) {
  ASSERT_TRUE(set_window_placement(window_.get(), {}, {.normal = kScreenRect}));
  const WorkspaceOffset beyond{.x = std::numeric_limits<LONG>::max(), .y = 0};

  EXPECT_EQ(window_placement_of(window_.get(), beyond), std::nullopt);
  EXPECT_FALSE(
      set_window_placement(window_.get(), {.x = -beyond.x, .y = 0}, {.normal = kScreenRect}));
  expect_rect(system_placement(window_.get()).rcNormalPosition, 60, 70, 460, 370, "unchanged");
}

TEST(WindowPlacementWin32NoWindowTest, EveryCallFailsWithoutAWindow) {
  EXPECT_EQ(window_placement_of(nullptr, {}), std::nullopt);
  EXPECT_FALSE(set_window_placement(nullptr, {}, {.normal = kScreenRect}));
  EXPECT_EQ(window_rect_of(nullptr), std::nullopt);
}

}  // namespace
}  // namespace vellumo::platform::win32

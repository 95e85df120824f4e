/*
 * Translates between Qt's coordinates and physical pixels, screen by screen, to answer the
 * layout's questions and carry out its placements. A monitor is handed out as a plain value;
 * normal_placement and set_placement later find its QScreen by comparing that value with freshly
 * built ones, and fail when none is equal.
 */
#include "shell/qt_placement_window.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vellumo::shell {

namespace {

// A coordinate of Qt's on a screen with `origin` and `ratio`, in physical pixels.
std::int64_t to_physical(int logical, int origin, double ratio) {
  // The origin itself is not scaled: with origin 1920 and ratio 1.5, 2020 becomes 1920 + 100 * 1.5
  // = 2070. Subtracting in 64 bits keeps a far coordinate from overflowing int.
  return origin + std::llround((std::int64_t{logical} - origin) * ratio);
}

// The inverse of to_physical(), rounded to the nearest coordinate of Qt's.
int to_logical(std::int32_t physical, int origin, double ratio) {
  // With the same screen, 2070 gives back 1920 + 150 / 1.5 = 2020. A ratio of 1 rounds nothing,
  // and above 1 the half pixel to_physical may have rounded by shrinks to less than half a unit,
  // so the round trip is exact.
  return origin + static_cast<int>(std::lround((std::int64_t{physical} - origin) / ratio));
}

bool fits_32_bits(std::int64_t value) {
  return std::numeric_limits<std::int32_t>::min() <= value &&
         value <= std::numeric_limits<std::int32_t>::max();
}

// `rect` of Qt's coordinates on `screen` in physical pixels, right and bottom exclusive; none
// when an edge does not fit 32 bits.
std::optional<core::Rect> physical_rect(const QRect& rect, const QScreen& screen) {
  const QPoint origin = screen.geometry().topLeft();
  const double ratio = screen.devicePixelRatio();
  // Edges are scaled rather than sizes, so rectangles that share an edge in Qt's coordinates still
  // share it in pixels. The far edges are x + width and y + height because QRect's right() and
  // bottom() are one less.
  const std::int64_t edges[] = {to_physical(rect.x(), origin.x(), ratio),
                                to_physical(rect.y(), origin.y(), ratio),
                                to_physical(rect.x() + rect.width(), origin.x(), ratio),
                                to_physical(rect.y() + rect.height(), origin.y(), ratio)};
  for (const std::int64_t edge : edges) {
    if (!fits_32_bits(edge)) return std::nullopt;
  }
  return core::Rect{.left = static_cast<std::int32_t>(edges[0]),
                    .top = static_cast<std::int32_t>(edges[1]),
                    .right = static_cast<std::int32_t>(edges[2]),
                    .bottom = static_cast<std::int32_t>(edges[3])};
}

QRect logical_rect(const core::Rect& rect, const QScreen& screen) {
  const QPoint origin = screen.geometry().topLeft();
  const double ratio = screen.devicePixelRatio();
  const QPoint top_left(to_logical(rect.left, origin.x(), ratio),
                        to_logical(rect.top, origin.y(), ratio));
  const QPoint bottom_right(to_logical(rect.right, origin.x(), ratio),
                            to_logical(rect.bottom, origin.y(), ratio));
  // Built from a size, since QRect's constructor from two points counts the second as inside and
  // would make the rectangle one wider and taller.
  return QRect(top_left, QSize(bottom_right.x() - top_left.x(), bottom_right.y() - top_left.y()));
}

// A work area that does not fit reads as an empty rectangle, which is never plausible.
core::MonitorPlace monitor_place(const QScreen& screen) {
  const QString name = screen.name();
  // The origin needs no conversion, as to_physical maps a screen's origin to itself.
  return core::MonitorPlace{
      .name = name.isEmpty() ? std::nullopt : std::optional(name.toStdString()),
      .origin = {screen.geometry().x(), screen.geometry().y()},
      .work = physical_rect(screen.availableGeometry(), screen).value_or(core::Rect{}),
      .scale = screen.devicePixelRatio()};
}

}  // namespace

QtPlacementWindow::QtPlacementWindow(QWidget& window) : window_(window) {}

std::optional<bool> QtPlacementWindow::is_visible() const { return window_.isVisible(); }

std::optional<bool> QtPlacementWindow::is_minimized() const { return window_.isMinimized(); }

std::optional<bool> QtPlacementWindow::is_full_screen() const { return window_.isFullScreen(); }

std::optional<bool> QtPlacementWindow::is_maximized() const { return window_.isMaximized(); }

std::optional<bool> QtPlacementWindow::is_decorated() const {
  return !window_.windowFlags().testFlag(Qt::FramelessWindowHint);
}

std::optional<core::MonitorPlace> QtPlacementWindow::current_monitor() const {
  const QScreen* screen = window_.screen();
  if (screen == nullptr) return std::nullopt;
  return monitor_place(*screen);
}

std::optional<std::vector<core::MonitorPlace>> QtPlacementWindow::all_monitors() const {
  std::vector<core::MonitorPlace> monitors;
  for (const QScreen* screen : QGuiApplication::screens()) {
    monitors.push_back(monitor_place(*screen));
  }
  return monitors;
}

std::optional<core::MonitorPlace> QtPlacementWindow::primary_monitor() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  return monitor_place(*screen);
}

std::optional<core::NormalPlacement> QtPlacementWindow::normal_placement(
    const core::MonitorPlace& monitor) const {
  // The given monitor's screen supplies the origin and ratio, even if the window is now on another
  // one.
  const QScreen* screen = screen_of(monitor);
  if (screen == nullptr) return std::nullopt;
  // For a maximized or full-screen window this is the rectangle it returns to, not the one it
  // fills now.
  const auto normal = physical_rect(window_.normalGeometry(), *screen);
  if (!normal) return std::nullopt;
  return core::NormalPlacement{.normal = *normal, .maximized = window_.isMaximized()};
}

std::optional<core::Rect> QtPlacementWindow::window_rect() const {
  const QScreen* screen = window_.screen();
  if (screen == nullptr) return std::nullopt;
  return physical_rect(window_.geometry(), *screen);
}

bool QtPlacementWindow::set_placement(const core::MonitorPlace& monitor,
                                      const core::NormalPlacement& placement) {
  const QScreen* screen = screen_of(monitor);
  if (screen == nullptr) return false;
  // The geometry goes first, so that the window has its place on the wanted screen before it is
  // maximized there.
  window_.setGeometry(logical_rect(placement.normal, *screen));
  if (placement.maximized) window_.setWindowState(window_.windowState() | Qt::WindowMaximized);
  return true;
}

void QtPlacementWindow::set_decorations(bool decorated) {
  // The optional from is_decorated always holds a value, so this compares two plain answers; an
  // unchanged decoration leaves the native window alone.
  if (is_decorated() == decorated) return;
  // Read before the flag changes, because afterwards the window is hidden and would answer false.
  const bool visible = window_.isVisible();
  window_.setWindowFlag(Qt::FramelessWindowHint, !decorated);
  if (visible) window_.show();
}

void QtPlacementWindow::set_full_screen() {
  // Adding the bit keeps a maximized state underneath, for when the window leaves full screen.
  window_.setWindowState(window_.windowState() | Qt::WindowFullScreen);
}

void QtPlacementWindow::hide() { window_.hide(); }

const QScreen* QtPlacementWindow::screen_of(const core::MonitorPlace& monitor) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    // Each screen is described anew, so a monitor recorded before its scale or work area changed
    // may no longer match.
    if (monitor_place(*screen) == monitor) return screen;
  }
  return nullptr;
}

}  // namespace vellumo::shell

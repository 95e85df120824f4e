#include "shell/window_layout.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "core/window_layout_fit.h"

namespace vellumo::shell {

namespace {

// A coordinate of Qt's on a screen with `origin` and `ratio`, in physical pixels.
std::int64_t to_physical(int logical, int origin, double ratio) {
  return origin + std::llround((std::int64_t{logical} - origin) * ratio);
}

// The inverse of to_physical(), rounded to the nearest coordinate of Qt's.
int to_logical(std::int32_t physical, int origin, double ratio) {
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
  const std::int64_t edges[] = {
      to_physical(rect.x(), origin.x(), ratio), to_physical(rect.y(), origin.y(), ratio),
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
  return QRect(top_left, QSize(bottom_right.x() - top_left.x(), bottom_right.y() - top_left.y()));
}

// A work area that does not fit reads as an empty rectangle, which is never plausible.
core::MonitorPlace monitor_place(const QScreen& screen) {
  const QString name = screen.name();
  return core::MonitorPlace{
      .name = name.isEmpty() ? std::nullopt : std::optional(name.toStdString()),
      .origin = {screen.geometry().x(), screen.geometry().y()},
      .work = physical_rect(screen.availableGeometry(), screen).value_or(core::Rect{}),
      .scale = screen.devicePixelRatio()};
}

bool is_decorated(const QWidget& window) {
  return !window.windowFlags().testFlag(Qt::FramelessWindowHint);
}

// The window's place now; none without a screen, or when a rectangle does not fit 32 bits or
// the work area is not plausible.
std::optional<core::Layout> capture(const QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) return std::nullopt;
  const core::MonitorPlace monitor = monitor_place(*screen);
  const auto normal = physical_rect(window.normalGeometry(), *screen);
  if (!core::rect_is_plausible(monitor.work) || !normal) return std::nullopt;
  return core::Layout{.version = 1,
                      .monitor = monitor.name,
                      .monitor_origin = monitor.origin,
                      .work = monitor.work,
                      .normal = *normal,
                      .scale = monitor.scale,
                      .maximized = window.isMaximized(),
                      .fullscreen = window.isFullScreen(),
                      .decorated = is_decorated(window)};
}

// The screen to put `layout` back on, with its place; none when there is no screen, or the
// chosen one has no plausible work area or scale.
struct TargetScreen {
  const QScreen* screen;
  core::MonitorPlace monitor;
};

std::optional<TargetScreen> target_screen(const core::Layout& layout) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  std::vector<core::MonitorPlace> monitors;
  for (const QScreen* screen : screens) monitors.push_back(monitor_place(*screen));
  const qsizetype primary = screens.indexOf(QGuiApplication::primaryScreen());
  const auto chosen = core::restore_monitor(
      layout, monitors,
      primary < 0 ? std::nullopt : std::optional(static_cast<std::size_t>(primary)));
  if (!chosen) return std::nullopt;
  TargetScreen target{screens[static_cast<qsizetype>(*chosen)], monitors[*chosen]};
  if (!core::rect_is_plausible(target.monitor.work) ||
      !core::scale_is_plausible(target.monitor.scale)) {
    return std::nullopt;
  }
  return target;
}

// Changing the decoration recreates the native window, which hides it; it is shown again.
void set_decorated(QWidget& window, bool decorated) {
  if (is_decorated(window) == decorated) return;
  const bool visible = window.isVisible();
  window.setWindowFlag(Qt::FramelessWindowHint, !decorated);
  if (visible) window.show();
}

}  // namespace

WindowLayoutKeeper::WindowLayoutKeeper(QWidget& window) : window_(window) {}

void WindowLayoutKeeper::restore_and_arm() {
  restore();
  armed_ = true;
  if (!core::load_window_layout()) record_now();
}

void WindowLayoutKeeper::record_now() {
  if (!armed_ || !window_.isVisible() || window_.isMinimized()) return;
  if (const auto layout = capture(window_)) writer_.save(*layout);
}

void WindowLayoutKeeper::restore() {
  const auto layout = core::load_window_layout();
  if (!layout) return;
  const auto target = target_screen(*layout);
  if (!target) return;
  const core::Rect fitted =
      core::fit_layout_to_monitor(*layout, target->monitor.work, target->monitor.scale);
  set_decorated(window_, layout->decorated);
  window_.setGeometry(logical_rect(fitted, *target->screen));
  if (layout->maximized && !layout->fullscreen) {
    window_.setWindowState(window_.windowState() | Qt::WindowMaximized);
  }
  writer_.mark_saved(*layout);
  if (layout->fullscreen) window_.setWindowState(window_.windowState() | Qt::WindowFullScreen);
}

}  // namespace vellumo::shell

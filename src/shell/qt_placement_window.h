#pragma once
// A Qt top-level window and Qt's screens as the window layout sees them.
#include <optional>
#include <vector>

#include "core/window_layout/placement_window.h"

class QScreen;
class QWidget;

namespace vellumo::shell {

// Places are in each screen's physical pixels: a position of Qt's device-independent
// coordinates is the screen's origin plus the offset from it times the screen's device pixel
// ratio. The window's rectangles are its geometry without the frame (Qt's normal geometry and
// geometry), so a place recorded from one comes back as the same place; a monitor is a QScreen
// (its name, origin, available geometry and device pixel ratio). A rectangle whose edges do not
// fit 32 bits, or a place on a monitor that Qt no longer lists, is a failed question or action.
// Lives on the main thread. REQUIRES: the window outlives this object.
class QtPlacementWindow final : public core::PlacementWindow {
 public:
  explicit QtPlacementWindow(QWidget& window);

  std::optional<bool> is_visible() const override;
  std::optional<bool> is_minimized() const override;
  std::optional<bool> is_full_screen() const override;
  std::optional<bool> is_maximized() const override;
  std::optional<bool> is_decorated() const override;

  std::optional<core::MonitorPlace> current_monitor() const override;
  std::optional<std::vector<core::MonitorPlace>> all_monitors() const override;
  std::optional<core::MonitorPlace> primary_monitor() const override;

  std::optional<core::NormalPlacement> normal_placement(
      const core::MonitorPlace& monitor) const override;
  std::optional<core::Rect> window_rect() const override;

  bool set_placement(const core::MonitorPlace& monitor,
                     const core::NormalPlacement& placement) override;
  // Changing the decoration recreates the native window, which hides it; a visible window is
  // shown again.
  void set_decorations(bool decorated) override;
  void set_full_screen() override;
  void hide() override;

 private:
  // The screen that `monitor` describes; null when Qt lists none that matches.
  static const QScreen* screen_of(const core::MonitorPlace& monitor);

  QWidget& window_;
};

}  // namespace vellumo::shell

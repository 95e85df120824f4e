#pragma once
// What the window layout asks of the main window and of the monitors, so that capture and
// restore are the same on every host: Qt's window here, the native window on Windows.
#include <optional>
#include <vector>

#include "core/window_layout/window_layout_fit.h"
#include "core/window_layout/window_layout_record.h"

namespace vellumo::core {

// The window's normal place: the rectangle it has when neither maximized nor full screen, in
// physical screen pixels, and whether it is shown maximized over it.
struct NormalPlacement {
  Rect normal;
  bool maximized = false;

  bool operator==(const NormalPlacement&) const = default;
};

// One top-level window and the monitors around it, in physical screen pixels. Every question
// can fail (none); the caller says what a failure means. Called on the thread that owns the
// window; an implementation need not be thread-safe.
class PlacementWindow {
 public:
  virtual ~PlacementWindow() = default;

  virtual std::optional<bool> is_visible() const = 0;
  virtual std::optional<bool> is_minimized() const = 0;
  virtual std::optional<bool> is_full_screen() const = 0;
  virtual std::optional<bool> is_maximized() const = 0;
  // Whether the window has its title bar and borders.
  virtual std::optional<bool> is_decorated() const = 0;

  // The monitor that holds the window; none when the question fails or no monitor does.
  virtual std::optional<MonitorPlace> current_monitor() const = 0;
  // Every monitor, in the system's order; none when the question fails.
  virtual std::optional<std::vector<MonitorPlace>> all_monitors() const = 0;
  // The primary monitor; none when the question fails or there is none.
  virtual std::optional<MonitorPlace> primary_monitor() const = 0;

  // The window's normal place, the rectangle told relative to `monitor` (on Windows the
  // system keeps it relative to that monitor's work area); none when the question fails.
  virtual std::optional<NormalPlacement> normal_placement(const MonitorPlace& monitor) const = 0;
  // The window's rectangle as it stands now, its frame included; none when the question fails.
  virtual std::optional<Rect> window_rect() const = 0;

  // Gives the window `placement`, its rectangle told relative to `monitor`, and shows it
  // maximized or normally; false when that fails.
  virtual bool set_placement(const MonitorPlace& monitor, const NormalPlacement& placement) = 0;
  // Shows or removes the title bar and borders. Failures are ignored.
  virtual void set_decorations(bool decorated) = 0;
  // Makes the window full screen on its monitor. Failures are ignored.
  virtual void set_full_screen() = 0;
  // Hides the window; it stays alive. Failures are ignored.
  virtual void hide() = 0;
};

}  // namespace vellumo::core

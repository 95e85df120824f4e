#include "core/window_layout/layout_save_state.h"

#include "core/window_layout/window_layout_file.h"

namespace vellumo::core {

LayoutSaveState::LayoutSaveState(const Clock& clock, std::chrono::milliseconds write_interval)
    : clock_(clock), write_interval_(write_interval) {}

void LayoutSaveState::save(const Layout& layout, bool force) {
  if (!layout_is_plausible(layout)) {
    return;
  }
  // A broken lock makes the save a no-op; there is nothing to report.
  (void)fields_.with([&](Fields& fields) {
    fields.latest = layout;
    if (fields.saved == layout) {
      return;
    }
    if (!force && fields.saved_at && clock_.monotonic_now() - *fields.saved_at < write_interval_) {
      return;
    }
    if (write_window_layout_file(layout)) {
      fields.saved = layout;
      fields.saved_at = clock_.monotonic_now();
    }
  });
}

void LayoutSaveState::flush() {
  // The copy is saved after the lock is released, since the save takes it itself. The shell
  // calls both on its main thread only, so no other save comes in between.
  if (const auto pending = latest()) {
    save(*pending, true);
  }
}

std::optional<Layout> LayoutSaveState::latest() {
  return fields_.with([](const Fields& fields) { return fields.latest; }).value_or(std::nullopt);
}

void LayoutSaveState::seed(const Layout& layout) {
  (void)fields_.with([&](Fields& fields) {
    fields.latest = layout;
    fields.saved = layout;
  });
}

LayoutSaveState& layout_save_state() {
  static LayoutSaveState state(system_clock());
  return state;
}

}  // namespace vellumo::core

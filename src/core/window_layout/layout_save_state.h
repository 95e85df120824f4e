#pragma once
// The writer of window-layout.json and what it knows: the last record handed to it, the record
// the file holds and when that was written. A window that is dragged hands it a stream of
// records; it writes at most one of them per write interval, never one the file already holds,
// and keeps the newest so that the next forced save or flush writes it.
#include <atomic>
#include <chrono>
#include <optional>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/timing.h"
#include "core/window_layout/window_layout_record.h"

namespace vellumo::core {

// One per process (layout_save_state()); tests make their own. Callable from any thread (the
// shell calls it on its main thread only). Every failure is silent: a broken lock (an
// exception escaped while it was held) turns every later save and flush into a no-op that
// returns at once, and the file keeps its last good content.
class LayoutSaveState {
 public:
  // `clock` times the write interval. REQUIRES: `clock` outlives the state.
  explicit LayoutSaveState(const Clock& clock, std::chrono::milliseconds write_interval =
                                                   Timing{}.window_layout_write_interval);
  LayoutSaveState(const LayoutSaveState&) = delete;
  LayoutSaveState& operator=(const LayoutSaveState&) = delete;

  // Hands `layout` to the writer. A record that is not plausible is dropped and changes
  // nothing. Otherwise it becomes the latest record, and it is written (write_window_layout_file())
  // unless the file holds it already, or unless `force` is false and the last successful write
  // finished less than the write interval ago: then it waits in `latest` for the next save that
  // passes, or a flush. Nothing schedules that later write. A failed write keeps the record the
  // file holds and the time of its write, so the next save tries again. The whole write runs
  // under the lock, so two saves never interleave.
  void save(const Layout& layout, bool force);

  // Writes the latest record at once unless the file holds it already (a forced save of it).
  void flush();

  // The latest record; none when there is none or the lock is broken.
  std::optional<Layout> latest();

  // Notes that the file holds `layout` (the restore has just loaded it and placed the window
  // by it): it becomes both the latest and the saved record, and the time of the last write
  // stays as it is. Does nothing when the lock is broken.
  void seed(const Layout& layout);

  // Window events and the tray record layouts only once the setup hook has armed the recording,
  // right after the restore, so the restore's own moves are never recorded. Never disarmed.
  void arm_recording() { recording_armed_.store(true, std::memory_order_release); }
  bool recording_armed() const { return recording_armed_.load(std::memory_order_acquire); }

  // Test hook: breaks the lock as an exception escaping while it is held would.
  void break_lock_for_testing() { fields_.poison_for_testing(); }

 private:
  struct Fields {
    std::optional<Layout> latest;  // the last plausible record handed to save(), or seeded
    std::optional<Layout> saved;   // the record the file holds, as far as this process knows
    std::optional<Clock::MonotonicPoint> saved_at;  // when the last successful write finished
  };

  // Constant after construction.
  const Clock& clock_;
  const std::chrono::milliseconds write_interval_;

  Guarded<Fields> fields_{"Window layout lock failed"};  // the three fields, and the file
  std::atomic<bool> recording_armed_{false};             // set once, never cleared
};

// The process's state, on the system clock with the default write interval.
LayoutSaveState& layout_save_state();

}  // namespace vellumo::core

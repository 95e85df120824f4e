#pragma once
// The launch mode override a background reload holds for its load: the load sequence reads it
// to choose the placement (1 cooler split, 2 CPU + RAM, 3 GPU recovery).
#include <atomic>
#include <cstdint>

namespace vellumo::engine {

// Stores `mode` into the override (RuntimeState::load_fallback) and 0 again when destroyed, on
// every path out of the reload (return, error, cancellation). Not copyable or movable.
// REQUIRES: `override_cell` outlives the scope.
class LaunchModeOverride {
 public:
  LaunchModeOverride(std::atomic<std::uint8_t>& override_cell, std::uint8_t mode)
      : cell_(override_cell) {
    cell_.store(mode, std::memory_order_relaxed);
  }
  ~LaunchModeOverride() { cell_.store(0, std::memory_order_relaxed); }
  LaunchModeOverride(const LaunchModeOverride&) = delete;
  LaunchModeOverride& operator=(const LaunchModeOverride&) = delete;

 private:
  std::atomic<std::uint8_t>& cell_;
};

}  // namespace vellumo::engine

#pragma once
// The clock seam: every reading of wall time or monotonic time goes through a Clock, so tests
// can hold time still or move it on with a ManualClock.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vellumo {

class Clock {
 public:
  using MonotonicPoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // Wall-clock milliseconds since 1970-01-01 UTC; 0 when the clock reads earlier than 1970.
  // Callable from any thread.
  virtual std::uint64_t wall_epoch_ms() const = 0;

  // A monotonic reading for measuring elapsed time and deadlines; never goes back.
  // Callable from any thread.
  virtual MonotonicPoint monotonic_now() const = 0;
};

// The operating system's clocks (system_clock and steady_clock).
class SystemClock final : public Clock {
 public:
  std::uint64_t wall_epoch_ms() const override;
  MonotonicPoint monotonic_now() const override;
};

// The process-wide SystemClock, for code that is handed no other clock.
const Clock& system_clock();

// Wall-clock milliseconds since 1970-01-01 UTC from system_clock(): the millisecond wall clock
// shared by records and events; 0 when the clock reads earlier than 1970. Never overflows.
// Callable from any thread.
std::uint64_t now_epoch_ms();

// Whole milliseconds from `start` to `now` (rounded down); 0 when `start` is later than `now`.
std::uint64_t elapsed_ms(Clock::MonotonicPoint start, Clock::MonotonicPoint now);

// Whole milliseconds from `start` to the monotonic reading of `clock` now.
std::uint64_t elapsed_ms(const Clock& clock, Clock::MonotonicPoint start);

// A clock that moves only when told to. Starts at wall time `start_wall_epoch_ms` and at a
// fixed monotonic reading. Thread-safe: readers and writers may run on any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t start_wall_epoch_ms = 0);

  std::uint64_t wall_epoch_ms() const override;
  MonotonicPoint monotonic_now() const override;

  // Moves wall time and monotonic time forward together.
  // REQUIRES: step >= 0 (monotonic time never goes back).
  void advance(std::chrono::nanoseconds step);

  // Sets the wall time alone (as when the user changes the system clock); monotonic time
  // stays where it is.
  void set_wall_epoch_ms(std::uint64_t epoch_ms);

 private:
  // Both counted in nanoseconds; each is one atomic, so no lock is needed.
  std::atomic<std::int64_t> wall_ns_;
  std::atomic<std::int64_t> monotonic_ns_{0};
};

}  // namespace vellumo

/*
 * Reads time from the operating system or, for ManualClock, from two nanosecond counters that move
 * only through advance() and set_wall_epoch_ms(). now_epoch_ms() goes through the process-wide
 * clock, while elapsed_ms() works on monotonic points, so a change of the wall clock does not
 * distort a measured time.
 */
#include "base/clock.h"

#include <cassert>

namespace vellumo {

namespace {

constexpr std::int64_t kNanosPerMilli = 1'000'000;

}  // namespace

std::uint64_t SystemClock::wall_epoch_ms() const {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

Clock::MonotonicPoint SystemClock::monotonic_now() const {
  return std::chrono::steady_clock::now();
}

const Clock& system_clock() {
  // Never destroyed: a detached thread (the GPU monitor's, say) may still read the clock while
  // the process ends and its statics go.
  static const SystemClock* const clock = new SystemClock;
  return *clock;
}

std::uint64_t now_epoch_ms() { return system_clock().wall_epoch_ms(); }

std::uint64_t elapsed_ms(Clock::MonotonicPoint start, Clock::MonotonicPoint now) {
  // Without this check a negative difference would turn into a huge unsigned number.
  if (start > now) {
    return 0;
  }
  // steady_clock counts signed 64-bit nanoseconds, so the milliseconds always fit.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::uint64_t elapsed_ms(const Clock& clock, Clock::MonotonicPoint start) {
  return elapsed_ms(start, clock.monotonic_now());
}

ManualClock::ManualClock(std::uint64_t start_wall_epoch_ms)
    : wall_ns_(static_cast<std::int64_t>(start_wall_epoch_ms) * kNanosPerMilli) {}

std::uint64_t ManualClock::wall_epoch_ms() const {
  // Integer division drops the part below a millisecond: 1,999,999 ns reads as 1.
  return static_cast<std::uint64_t>(wall_ns_.load() / kNanosPerMilli);
}

Clock::MonotonicPoint ManualClock::monotonic_now() const {
  return MonotonicPoint(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::nanoseconds(monotonic_ns_.load())));
}

void ManualClock::advance(std::chrono::nanoseconds step) {
  assert(step.count() >= 0);
  // Two separate atomic steps: a reader on another thread may see the wall time moved and the
  // monotonic time not yet.
  wall_ns_.fetch_add(step.count());
  monotonic_ns_.fetch_add(step.count());
}

void ManualClock::set_wall_epoch_ms(std::uint64_t epoch_ms) {
  // Also clears any fraction of a millisecond left by earlier advance() calls.
  wall_ns_.store(static_cast<std::int64_t>(epoch_ms) * kNanosPerMilli);
}

}  // namespace vellumo

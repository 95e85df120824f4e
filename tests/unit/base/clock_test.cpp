/*
 * Compares the system clock with readings of the operating system taken around it, and steps the
 * manual clock to see how its wall and monotonic times move. The manual clock is also advanced
 * from several threads at once, where a lost step would show in the total. The remaining tests pin
 * the default waits and the free function for the current time.
 */
#include "base/clock.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/timing.h"

namespace vellumo {
namespace {

using namespace std::chrono_literals;

std::uint64_t system_now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST(SystemClock, ReadsTheOperatingSystemClocks) {
  const Clock& clock = system_clock();
  EXPECT_EQ(&clock, &system_clock());
  // The reading is enclosed by two others. Equality is allowed because all three can fall into the
  // same millisecond.
  const std::uint64_t before = system_now_ms();
  const std::uint64_t reading = clock.wall_epoch_ms();
  const std::uint64_t after = system_now_ms();
  EXPECT_LE(before, reading);
  EXPECT_LE(reading, after);
  const auto first = clock.monotonic_now();
  EXPECT_LE(first, clock.monotonic_now());
}

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock(1'700'000'000'000);
  const auto start = clock.monotonic_now();
  EXPECT_EQ(clock.wall_epoch_ms(), 1'700'000'000'000u);
  clock.advance(1500ms);
  EXPECT_EQ(clock.wall_epoch_ms(), 1'700'000'001'500u);
  EXPECT_EQ(clock.monotonic_now() - start, 1500ms);
  clock.advance(999us);  // below a millisecond: wall milliseconds stay
  EXPECT_EQ(clock.wall_epoch_ms(), 1'700'000'001'500u);
  clock.set_wall_epoch_ms(5);  // the user turns the wall clock back
  EXPECT_EQ(clock.wall_epoch_ms(), 5u);
  // The monotonic time keeps the 999 microseconds that the wall milliseconds did not show, and
  // setting the wall clock back to 5 leaves it untouched.
  EXPECT_EQ(clock.monotonic_now() - start, 1500ms + 999us);
}

TEST(ManualClock, AdvancesFromManyThreads) {
  ManualClock clock;
  const auto start = clock.monotonic_now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&clock] {
      for (int i = 0; i < 1000; ++i) {
        // Eight threads with 1000 steps of 1 ms must add up to exactly 8000 ms, counted from a
        // wall clock that starts at 0.
        clock.advance(1ms);
        (void)clock.wall_epoch_ms();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(clock.wall_epoch_ms(), 8000u);
  EXPECT_EQ(clock.monotonic_now() - start, 8000ms);
}

// The values are spelled out here, so changing a default means changing this test as well.
TEST(Timing, DefaultsAreTheProductionValues) {
  const Timing timing;
  EXPECT_EQ(timing.queue_wait, 600s);
  EXPECT_EQ(timing.in_queue_resource_wait, 120s);
  EXPECT_EQ(timing.background_grace, 20s);
  EXPECT_EQ(timing.health_probe, 2s);
  EXPECT_EQ(timing.http_connect_timeout, 5s);
}

TEST(NowEpochMs, ReadsTheWallClockInMilliseconds) {
  const auto first = now_epoch_ms();
  EXPECT_GT(first, 1'600'000'000'000u);  // after September 2020
  EXPECT_GE(now_epoch_ms(), first);
}

}  // namespace
}  // namespace vellumo

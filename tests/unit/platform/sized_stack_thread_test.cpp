// Work on a thread with a stack of a chosen size: it runs there, the stack holds what the size
// promises, and a thread that cannot be made is an error before the work runs.
#include "platform/sized_stack_thread.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <thread>

namespace vellumo::platform {
namespace {

constexpr std::size_t kEightMiB = 8 * 1024 * 1024;

constexpr std::size_t kFrameBytes = 64 * 1024;

// Uses `bytes` of stack in frames of kFrameBytes, writing every page of each, and answers the
// number of frames whose pages kept what was written.
std::size_t touch_stack(std::size_t bytes) {
  volatile unsigned char frame[kFrameBytes];
  for (std::size_t i = 0; i < kFrameBytes; i += 4096) frame[i] = 1;
  const std::size_t here = frame[0] + frame[kFrameBytes - 4096] == 2 ? 1 : 0;
  return bytes <= kFrameBytes ? here : here + touch_stack(bytes - kFrameBytes);
}

TEST(SizedStackThreadTest, RunsTheWorkOnAnotherThreadAndWaitsForIt) {
  std::thread::id ran_on;
  bool finished = false;

  const auto ran = run_on_sized_stack_thread(kEightMiB, [&] {
    ran_on = std::this_thread::get_id();
    finished = true;
  });

  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(finished);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// Six MiB is far beyond the 1 MiB a Windows thread gets by default.
TEST(SizedStackThreadTest, TheStackHoldsMostOfItsSize) {
  constexpr std::size_t kUsed = 6 * 1024 * 1024;
  std::size_t frames = 0;
  const auto ran = run_on_sized_stack_thread(kEightMiB, [&] { frames = touch_stack(kUsed); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(frames, kUsed / kFrameBytes);
}

TEST(SizedStackThreadTest, AStackBeyondTheAddressSpaceIsAnErrorAndNothingRuns) {
  bool ran_work = false;

  const auto ran = run_on_sized_stack_thread(std::numeric_limits<std::size_t>::max() / 2,
                                             [&] { ran_work = true; });

  ASSERT_FALSE(ran);
  EXPECT_FALSE(ran.error().empty());
  EXPECT_FALSE(ran_work);
}

}  // namespace
}  // namespace vellumo::platform

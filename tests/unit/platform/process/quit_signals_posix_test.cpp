#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/process/quit_signals.h"
#include "unit/platform/child_helpers.h"

namespace vellumo::platform {
namespace {

using vellumo::testing::eventually;

// One test only: the watch is installed once per process, and each test runs in a process of
// its own under CTest.
TEST(QuitSignalsPosixTest, EachSignalCallsBackOnAnotherThreadAndTheWatchIsInstalledOnce) {
  static std::atomic<int> calls{0};
  static std::atomic<bool> called_on_another_thread{true};
  const auto test_thread = std::this_thread::get_id();
  ASSERT_TRUE(watch_quit_signals([test_thread] {
    if (std::this_thread::get_id() == test_thread) called_on_another_thread = false;
    ++calls;
  }));

  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(eventually([] { return calls == 1; }));
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_TRUE(eventually([] { return calls == 2; }));

  EXPECT_TRUE(called_on_another_thread);
  EXPECT_EQ(watch_quit_signals([] {}).error(), "Quit signals are already watched");
}

}  // namespace
}  // namespace vellumo::platform

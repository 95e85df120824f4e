/*
 * Checks that lock_file blocks while another holder exists and reports an error when the lock file
 * cannot be made. A second thread asks for a lock the test already holds and sets a flag once it
 * gets it.
 */
#include "platform/files/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

using FileLockTest = vellumo::testing::TempAppDataTest;

TEST_F(FileLockTest, ASecondHolderWaitsUntilTheFirstLetsGo) {
  const auto path = root() / "folder.lock";
  auto first = lock_file(path);
  ASSERT_TRUE(first) << first.error();
  std::atomic<bool> second_holds{false};
  std::thread second([&] {
    auto lock = lock_file(path);
    ASSERT_TRUE(lock) << lock.error();
    second_holds = true;
  });
  // However long this waits, the second cannot hold the lock while the first does.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_holds.load());
  // The release must come before the join, or the test would wait for a thread that waits for this
  // lock.
  first->reset();
  second.join();
  EXPECT_TRUE(second_holds.load());
}

TEST_F(FileLockTest, FailsWithTheReasonWhereNoFileCanBeMade) {
  const auto lock = lock_file(root() / "missing" / "folder.lock");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().starts_with("Cannot lock ")) << lock.error();
}

}  // namespace
}  // namespace vellumo::platform

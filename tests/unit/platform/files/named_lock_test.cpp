/*
 * Checks who holds a named lock as seen from one process, from a child, from a grandchild and from
 * a competing thread. Trying to acquire gives either a lock object, which holds the lock until it
 * is reset or destroyed, or an error that tells a busy lock from a failure. Tests with children
 * wait for a sign that the lock is held, or for the child's exit, before they look. Releases that
 * follow a kill are polled, because they may show a moment later.
 */
#include "platform/files/named_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/files/known_folders.h"
#include "support/temp_app_data.h"
#include "unit/platform/child_helpers.h"

namespace vellumo::platform {
namespace {

using vellumo::testing::child_spec;
using vellumo::testing::eventually;
using vellumo::testing::file_text;
using vellumo::testing::start_child;

class NamedLockTest : public vellumo::testing::TempAppDataTest {
 protected:
  // Unique per test process: Windows lock names are shared by the whole session.
  const std::string name = "Local\\vellumo-test-" + std::to_string(process_id());
};

TEST_F(NamedLockTest, ASecondAcquireIsBusyUntilTheFirstHolderReleases) {
  auto first = try_acquire_named_lock(name);
  ASSERT_TRUE(first) << first.error().message;
  // The second attempt comes from the same process, so the lock must exclude other holders here
  // too, not just other processes.
  auto second = try_acquire_named_lock(name);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, NamedLockError::busy);
  EXPECT_TRUE(named_lock_is_busy(name));
  first->reset();
  EXPECT_FALSE(named_lock_is_busy(name));
  // The returned lock is a temporary, so it is released again at the end of this statement.
  EXPECT_TRUE(try_acquire_named_lock(name));
}

TEST_F(NamedLockTest, ALockHeldByAChildIsBusyHereUntilTheChildEnds) {
  auto spec = child_spec({"hold-lock", name});
  spec.stdin_mode = StreamMode::pipe;
  spec.stdout_mode = StreamMode::file;
  spec.stdout_file = root() / "holder.out";
  auto holder = start_child(spec);
  ASSERT_TRUE(holder);
  // Starting the child does not mean that it has the lock yet; its "held" output does. Looking
  // earlier would be a race.
  ASSERT_TRUE(eventually([&] { return file_text(spec.stdout_file).starts_with("held"); }));
  EXPECT_TRUE(named_lock_is_busy(name));

  (*holder)->close_stdin();
  auto status = (*holder)->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(named_lock_is_busy(name));
}

TEST_F(NamedLockTest, AGrandchildThatInheritedTheLockKeepsItUntilItIsKilled) {
  auto passer = start_child(child_spec({"pass-lock", name, (root() / "grandchild.pid").string()}));
  ASSERT_TRUE(passer);
  auto status = (*passer)->wait();
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(status->code, 0);
  EXPECT_TRUE(named_lock_is_busy(name)) << "the holder exited, its grandchild still has the lock";

  // The grandchild sits in the exited child's process group / job.
  ASSERT_TRUE((*passer)->kill_tree());
  // Polled, since the killed grandchild may take a moment to end and give up its handle.
  EXPECT_TRUE(eventually([&] { return !named_lock_is_busy(name); }));
}

TEST_F(NamedLockTest, AProbeOnlyLooksAndAnswersFreeHeldFree) {
  EXPECT_EQ(probe_named_lock(name), NamedLockProbe::free);
  auto lock = try_acquire_named_lock(name);
  ASSERT_TRUE(lock) << lock.error().message;
  EXPECT_EQ(probe_named_lock(name), NamedLockProbe::held);
  lock->reset();
  // The lock must read as free again after the reset, and the earlier probe must not have taken
  // it.
  EXPECT_EQ(probe_named_lock(name), NamedLockProbe::free);
}

TEST_F(NamedLockTest, ProbesInALoopNeverMakeAnAcquireSeeTheLockBusy) {
  std::atomic<bool> stop{false};
  std::thread prober([&] {
    while (!stop.load()) {
      (void)probe_named_lock(name);
    }
  });
  int busy = 0;
  for (int i = 0; i < 2000; ++i) {
    // Each pass destroys its lock before the next begins, so only the probing thread could make an
    // acquire fail.
    auto lock = try_acquire_named_lock(name);
    if (!lock) {
      // Counted rather than asserted: an ASSERT would leave the test before the join, and
      // destroying a running std::thread ends the program.
      ++busy;
    }
  }
  stop.store(true);
  prober.join();
  EXPECT_EQ(busy, 0);
}

class LockInheritanceTest : public NamedLockTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LockInheritanceTest, AChildKeepsTheLockOnlyWhenItsHandleIsInherited) {
  const bool inherit = GetParam();
  auto lock = try_acquire_named_lock(name);
  ASSERT_TRUE(lock) << lock.error().message;
  auto spec = child_spec({"sleep", "30000"});
  if (inherit) {
    // The child gets this handle only in the inheriting case; otherwise it starts with the lock
    // held but no handle passed to it.
    spec.inherit = {(*lock)->inheritable_handle()};
  }
  auto child = start_child(spec);
  ASSERT_TRUE(child);
  // Once this process lets go, a lock that is still busy can be held only through the child's
  // copy. The next check therefore expects busy for true and free for false.
  lock->reset();
  EXPECT_EQ(named_lock_is_busy(name), inherit);
  ASSERT_TRUE((*child)->kill());
  ASSERT_TRUE((*child)->wait());
  EXPECT_TRUE(eventually([&] { return !named_lock_is_busy(name); }));
}

INSTANTIATE_TEST_SUITE_P(Inherit, LockInheritanceTest, ::testing::Bool(),
                         [](const auto& case_info) {
                           // Test names may hold only letters, digits and underscores, so the flag
                           // is turned into a word.
                           return std::string(case_info.param ? "Inherited" : "NotInherited");
                         });

class InvalidLockNameTest : public NamedLockTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(InvalidLockNameTest, IsRefusedAsAFailure) {
  auto lock = try_acquire_named_lock(GetParam());
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, NamedLockError::failed);
  EXPECT_FALSE(lock.error().message.empty());
  // An invalid name must not look like a held lock, or a caller could wait for a release that
  // never comes.
  EXPECT_FALSE(named_lock_is_busy(GetParam()));
  // The result has no value at all, which differs from an answer of free.
  EXPECT_FALSE(probe_named_lock(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Names, InvalidLockNameTest,
                         ::testing::Values("", "Local\\", "bad/name", "two words", "semi;colon"));

}  // namespace
}  // namespace vellumo::platform

/*
 * Checks two value wrappers with a lock, one exclusive and one for many readers, that hand out
 * results instead of throwing. An exception inside a callback poisons the lock, and from then on
 * each access gives the error text the lock was built with. The tables pair each way of poisoning
 * with its own text, so that a fixed or mixed-up message would fail.
 */
#include "base/guarded.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vellumo {
namespace {

// Being marked as not returning, it can be the whole body of a callback that promises an int.
[[noreturn]] void crash_holder() { throw std::runtime_error("holder crashed"); }

TEST(Guarded, AnswersValuesWhileHealthy) {
  Guarded<int> lock("Config lock failed", 7);
  EXPECT_EQ(lock.get().value(), 7);
  ASSERT_TRUE(lock.set(8).has_value());
  // The result carries what the callback returns: 8 * 2 = 16. A callback without a return value,
  // as in the next line, only reports success.
  EXPECT_EQ(lock.with([](int& v) { return v * 2; }).value(), 16);
  EXPECT_TRUE(lock.with([](int& v) { v = 1; }).has_value());
  EXPECT_EQ(lock.get().value(), 1);
  EXPECT_FALSE(lock.poisoned());
}

// Each way of poisoning an exclusive lock, followed by every later use.
TEST(Guarded, PoisonedLockRefusesEveryLaterUseWithItsOwnText) {
  struct Case {
    const char* failure_text;
    std::function<void(Guarded<int>&)> poison;
  };
  const Case cases[] = {
      {"Config lock failed",
       [](Guarded<int>& lock) {
         // The exception does not leave with(), so the test continues and can use the poisoned
         // lock afterwards.
         auto thrown = lock.with([](int&) -> int { crash_holder(); });
         EXPECT_EQ(thrown.error(), "Config lock failed");  // the crashing call reports it too
       }},
      {"Inference log lock failed", [](Guarded<int>& lock) { lock.poison_for_testing(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure_text);
    Guarded<int> lock(c.failure_text, 3);
    // A second lock, never poisoned, shows that the poison stays with the one lock.
    Guarded<int> neighbour("Neighbour lock failed", 4);
    c.poison(lock);
    EXPECT_TRUE(lock.poisoned());
    EXPECT_EQ(lock.with([](int& v) { return v; }).error(), c.failure_text);
    // Callbacks without a return value are checked on their own, since their result has no value
    // to carry.
    EXPECT_EQ(lock.with([](int&) {}).error(), c.failure_text);
    EXPECT_EQ(lock.get().error(), c.failure_text);
    EXPECT_EQ(lock.set(5).error(), c.failure_text);
    EXPECT_EQ(neighbour.get().value(), 4);
  }
}

// Each way of poisoning a read-write lock, followed by every later use.
TEST(SharedGuarded, PoisonedLockRefusesEveryLaterUseWithItsOwnText) {
  struct Case {
    const char* failure_text;
    std::function<void(SharedGuarded<int>&)> poison;
  };
  const Case cases[] = {
      {"Thermal lock failed",
       [](SharedGuarded<int>& lock) {
         // A crash while reading poisons the lock too, although the reader had only const access.
         EXPECT_EQ(lock.read([](const int&) -> int { crash_holder(); }).error(),
                   "Thermal lock failed");
       }},
      {"Loaded model lock failed",
       [](SharedGuarded<int>& lock) {
         EXPECT_EQ(lock.write([](int&) { crash_holder(); }).error(), "Loaded model lock failed");
       }},
      {"VL config lock failed", [](SharedGuarded<int>& lock) { lock.poison_for_testing(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure_text);
    SharedGuarded<int> lock(c.failure_text, 3);
    c.poison(lock);
    EXPECT_TRUE(lock.poisoned());
    EXPECT_EQ(lock.failure_text(), c.failure_text);
    EXPECT_EQ(lock.read([](const int& v) { return v; }).error(), c.failure_text);
    EXPECT_EQ(lock.write([](int& v) { v = 9; }).error(), c.failure_text);
    EXPECT_EQ(lock.get().error(), c.failure_text);
    // Even overwriting the whole value does not heal a poisoned lock.
    EXPECT_EQ(lock.set(5).error(), c.failure_text);
  }
}

// Two readers inside the lock at once: each waits (with a generous deadline) until it sees the
// other inside. An exclusive lock would let only one in and both would report failure.
TEST(SharedGuarded, ReadersShareTheLock) {
  SharedGuarded<std::string> lock("Config lock failed", "local");
  std::atomic<int> inside{0};
  auto reader = [&] {
    return lock.read([&](const std::string& mode) {
      // The count is never lowered, so a reader still finds 2 after the other one has already
      // left.
      inside.fetch_add(1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (inside.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      return inside.load() == 2 ? mode : std::string("alone");
    });
  };
  // The async policy forces a thread for each reader. A deferred call would run only inside get(),
  // one after the other, and the first would wait alone until its deadline.
  auto first = std::async(std::launch::async, reader);
  auto second = std::async(std::launch::async, reader);
  EXPECT_EQ(first.get().value(), "local");
  EXPECT_EQ(second.get().value(), "local");
  EXPECT_FALSE(lock.poisoned());
}

}  // namespace
}  // namespace vellumo

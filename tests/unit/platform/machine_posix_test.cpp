// The processor counts of a thread whose affinity is narrowed, as the threads it starts inherit.
#include <sched.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/machine.h"

namespace vellumo::platform {
namespace {

// The processors the calling thread may run on.
std::vector<int> allowed_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      allowed.push_back(cpu);
    }
  }
  return allowed;
}

// The counts a new thread sees when it may run only on `processors`.
ProcessorCounts counts_on(const std::vector<int>& processors) {
  ProcessorCounts counts;
  std::thread pinned([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : processors) {
      CPU_SET(cpu, &set);
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    counts = processor_counts();
  });
  pinned.join();
  return counts;
}

TEST(MachinePosix, ProcessorCountsAreThoseOfTheAffinity) {
  const auto allowed = allowed_processors();
  EXPECT_EQ(processor_counts().logical, allowed.size());

  EXPECT_EQ(counts_on({allowed.front()}), (ProcessorCounts{.logical = 1, .physical = 1}));
  if (allowed.size() < 2) {
    GTEST_SKIP() << "one processor";
  }
  const auto two = counts_on({allowed[0], allowed[1]});
  EXPECT_EQ(two.logical, 2u);
  EXPECT_GE(two.physical, 1u);
  EXPECT_LE(two.physical, 2u);
}

}  // namespace
}  // namespace vellumo::platform

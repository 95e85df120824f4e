// The logging facility: one whole line per call, to standard error or to a test's sink.
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_app_data.h"

namespace vellumo {
namespace {

TEST(Log, ALineGoesToStandardErrorWithItsLineFeed) {
  ::testing::internal::CaptureStderr();
  // Braces are filled in by log_error, while write_log_line takes a finished line; each adds
  // exactly one line feed.
  log_error("Async task failed: {}", "boom");
  write_log_line("plain");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Async task failed: boom\nplain\n");
}

TEST(Log, LinesFromManyThreadsReachTheSinkWholeAndInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 500;
  // No lock of its own: the log calls its sink under the log's lock, one line at a time.
  std::vector<std::string> lines;
  // The sink refers to the local `lines`, so the former sink, returned here, must be put back
  // before the test ends.
  const LogSink before =
      set_log_sink_for_testing([&](std::string_view line) { lines.emplace_back(line); });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The number is captured by value because the loop goes on changing `t` while the thread runs.
    threads.emplace_back([t] {
      for (int n = 0; n < kLinesEach; ++n) {
        log_error("thread {} line {}", t, n);
      }
    });
  }
  // Joining first means that no thread still logs when the sink is changed and `lines` is read.
  for (auto& thread : threads) {
    thread.join();
  }
  set_log_sink_for_testing(before);

  ASSERT_EQ(lines.size(), std::size_t{kThreads * kLinesEach});
  // A missing entry starts at 0, so next[t] is the line number due from thread t. Lines of
  // different threads may interleave freely; a lost, repeated or swapped line within one thread
  // gives a mismatch.
  std::map<int, int> next;
  for (const std::string& line : lines) {
    int t = -1;
    int n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &n), 2) << line;
    EXPECT_EQ(n, next[t]++) << line;
  }
}

TEST(Log, AnEmptySinkRestoresStandardError) {
  std::vector<std::string> lines;
  set_log_sink_for_testing([&](std::string_view line) { lines.emplace_back(line); });
  log_error("to the sink");
  // The call returns the sink it replaces, so the result is the lambda set above and not null.
  EXPECT_FALSE(set_log_sink_for_testing({}) == nullptr);
  ::testing::internal::CaptureStderr();
  log_error("to stderr");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr\n");
  EXPECT_THAT(lines, ::testing::ElementsAre("to the sink"));
}

// One sink sees both calls, and the second line gets through although the first was held back. The
// variable must therefore be looked at again after the first call, not remembered from it.
TEST(Log, DebugLinesAreWrittenOnlyWhileTheDebugLogIsOn) {
  std::vector<std::string> lines;
  const LogSink before =
      set_log_sink_for_testing([&](std::string_view line) { lines.emplace_back(line); });
  {
    const testing::ScopedEnv off("VELLUMO_DEBUG_LOG", nullptr);
    log_debug("left out {}", 1);
  }
  {
    const testing::ScopedEnv on("VELLUMO_DEBUG_LOG", "1");
    log_debug("written {}", 2);
  }
  set_log_sink_for_testing(before);
  EXPECT_THAT(lines, ::testing::ElementsAre("written 2"));
}

}  // namespace
}  // namespace vellumo

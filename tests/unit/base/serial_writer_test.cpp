// The one writer of a file: writes one at a time, in posting order, off the posting thread.
#include "base/serial_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vellumo {
namespace {

// What the writes saw: how many ran at once at most, and each poster's numbers in run order.
struct WriteLog {
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::mutex mu;
  std::map<int, std::vector<int>> by_poster;  // guarded by mu
  std::vector<std::thread::id> threads;       // guarded by mu

  // The returned closure keeps a pointer to this log, so the log must outlive the writer that
  // queues it.
  std::function<void()> write(int poster, int n) {
    return [this, poster, n] {
      // fetch_add returns the count before the addition; adding 1 includes this write itself.
      const int now = running.fetch_add(1) + 1;
      int most = most_at_once.load();
      // Raises the maximum without a lock. A failed exchange loads the current value into `most`,
      // so the loop ends once this write has stored its count or another has stored one at least
      // as high.
      while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
      }
      {
        std::lock_guard lock(mu);
        by_poster[poster].push_back(n);
        threads.push_back(std::this_thread::get_id());
      }
      running.fetch_sub(1);
    };
  }
};

TEST(SerialWriter, WritesFromManyThreadsRunOneAtATimeInPostingOrderOnThePool) {
  constexpr int kPosters = 4;
  constexpr int kWritesEach = 200;
  boost::asio::thread_pool pool(4);
  // Declared outside the block so that it is still there when the writer is destroyed.
  WriteLog log;
  {
    SerialWriter writer(pool.get_executor());
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int n = 0; n < kWritesEach; ++n) {
          writer.post(log.write(p, n));
        }
      });
    }
    for (auto& poster : posters) {
      poster.join();
    }
    // All 800 posts have been made once the posters are joined, so the flush covers every one, and
    // the results can then be read without the mutex.
    writer.flush();
    for (int p = 0; p < kPosters; ++p) {
      std::vector<int> expected(kWritesEach);
      for (int n = 0; n < kWritesEach; ++n) {
        expected[n] = n;
      }
      // Each poster must see its own numbers 0 to 199 in order; how the posters mix is left open.
      EXPECT_EQ(log.by_poster[p], expected) << "poster " << p;
    }
  }
  // Exactly 1 shows both that writes ran and that no two overlapped.
  EXPECT_EQ(log.most_at_once.load(), 1);
  EXPECT_THAT(log.threads, ::testing::Not(::testing::Contains(std::this_thread::get_id())));
  pool.join();
}

TEST(SerialWriter, CloseRunsWhatIsQueuedOnTheCallerAndDropsLaterPosts) {
  boost::asio::io_context never_run;  // the queued drain never starts
  WriteLog log;
  SerialWriter writer(never_run.get_executor());
  writer.post(log.write(0, 1));
  writer.post(log.write(0, 2));
  // Nobody runs the context, so posting alone must not have run anything.
  EXPECT_TRUE(log.by_poster.empty());

  // The two queued writes run here, on this thread, before close returns. After that both post and
  // run_now drop their work, so 3 and 4 never appear.
  writer.close();
  writer.post(log.write(0, 3));
  writer.run_now(log.write(0, 4));
  EXPECT_THAT(log.by_poster[0], ::testing::ElementsAre(1, 2));
  EXPECT_THAT(log.threads, ::testing::Each(std::this_thread::get_id()));
}

TEST(SerialWriter, WithoutAnExecutorEachWriteRunsAtOnceOnThePoster) {
  WriteLog log;
  // An empty executor leaves nowhere to queue: the write is done when post returns, and flush has
  // nothing to wait for.
  SerialWriter writer{boost::asio::any_io_executor()};
  writer.post(log.write(0, 1));
  EXPECT_THAT(log.by_poster[0], ::testing::ElementsAre(1));
  writer.run_now(log.write(0, 2));
  writer.flush();
  EXPECT_THAT(log.by_poster[0], ::testing::ElementsAre(1, 2));
}

}  // namespace
}  // namespace vellumo

#include "base/serial_executor.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vellumo {
namespace {

namespace asio = boost::asio;

TEST(SerialExecutor, OnAOneThreadContextIsTheContextsOwnExecutor) {
  OneThreadContext context;
  const asio::any_io_executor plain = context.get_executor();

  EXPECT_TRUE(serial_executor(plain) == plain);
}

// On a context of several threads the serial executor is a strand: of the handlers posted to it,
// which the pool's four threads would otherwise run side by side, no two ever run at once.
TEST(SerialExecutor, OnAContextOfSeveralThreadsRunsOneHandlerAtATime) {
  asio::thread_pool pool(4);
  const asio::any_io_executor serial = serial_executor(pool.get_executor());
  EXPECT_FALSE(serial == asio::any_io_executor(pool.get_executor()));

  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    asio::post(serial, [&] {
      if (running.fetch_add(1) != 0) {
        overlapped = true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds{50});
      running.fetch_sub(1);
    });
  }
  pool.join();

  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace vellumo

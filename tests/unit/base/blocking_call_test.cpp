// Blocking work awaited from a coroutine that loses a race while the work runs.
#include "base/blocking_call.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <thread>

namespace vellumo {
namespace {

namespace asio = boost::asio;

constexpr int kRaces = 200;

asio::awaitable<void> short_timer() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(0));
  co_await timer.async_wait(asio::use_awaitable);
}

// The cancellation of the losing side is handed to the blocking pool while the work still runs
// there; the work's coroutine ends right after. The value still arrives, and nothing touches
// what the ended coroutine freed (the sanitizers watch that).
TEST(RunBlockingTest, ARaceLostWhileTheWorkRunsStillAnswersTheWorksValue) {
  asio::io_context io;
  asio::thread_pool pool(1);
  int answered = 0;
  for (int i = 0; i < kRaces; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          const auto slow = [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 7;
          };
          auto [order, timer_failure, work_failure, value] =
              co_await asio::experimental::make_parallel_group(
                  asio::co_spawn(io, short_timer(), asio::deferred),
                  asio::co_spawn(io, run_blocking(pool.get_executor(), slow), asio::deferred))
                  .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
          (void)order;
          (void)timer_failure;
          if (!work_failure && value == 7) ++answered;
        },
        asio::detached);
  }
  io.run();
  pool.join();
  EXPECT_EQ(answered, kRaces);
}

}  // namespace
}  // namespace vellumo

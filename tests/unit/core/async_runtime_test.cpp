// The async run time and the blocking pool: where work runs and how they stop.
#include "core/async_runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace vellumo::core {
namespace {

namespace asio = boost::asio;

// Generous: only for liveness, never a measure of speed.
constexpr auto kDeadline = std::chrono::seconds(30);

template <class T>
T wait_for(std::future<T>& future) {
  EXPECT_EQ(future.wait_for(kDeadline), std::future_status::ready);
  return future.get();
}

std::thread::id thread_of(asio::any_io_executor executor) {
  auto future = asio::post(executor, std::packaged_task<std::thread::id()>(
                                         [] { return std::this_thread::get_id(); }));
  return wait_for(future);
}

TEST(AsyncRuntimeTest, WorkPostedBeforeStartRunsOnceStarted) {
  AsyncRuntime runtime(2, 1);
  std::promise<std::thread::id> ran;
  auto ran_on = ran.get_future();
  asio::post(runtime.executor(), [&ran] { ran.set_value(std::this_thread::get_id()); });

  runtime.start();

  EXPECT_NE(wait_for(ran_on), std::this_thread::get_id());
}

TEST(AsyncRuntimeTest, CoroutinesRunOnTheRunTimeAndBlockingWorkOnThePool) {
  AsyncRuntime runtime(2, 2);
  runtime.start();

  auto on_pool = []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); };
  using Threads = std::pair<std::thread::id, std::thread::id>;
  auto task = [&runtime, on_pool]() -> asio::awaitable<Threads> {
    const auto io_thread = std::this_thread::get_id();
    const auto pool_thread =
        co_await asio::co_spawn(runtime.blocking_executor(), on_pool(), asio::use_awaitable);
    co_return std::pair{io_thread, pool_thread};
  };
  auto result = asio::co_spawn(runtime.executor(), task(), asio::use_future);

  const auto [io_thread, pool_thread] = wait_for(result);
  EXPECT_NE(io_thread, std::this_thread::get_id());
  EXPECT_NE(pool_thread, std::this_thread::get_id());
  EXPECT_NE(pool_thread, io_thread);
}

TEST(AsyncRuntimeTest, EscapedExceptionIsReportedAndTheRunTimeGoesOn) {
  AsyncRuntime runtime(1, 1);
  runtime.start();

  ::testing::internal::CaptureStderr();
  asio::post(runtime.executor(), [] { throw std::runtime_error("boom"); });
  const auto after = thread_of(runtime.executor());  // the one io thread still serves
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(after, std::this_thread::get_id());
  EXPECT_EQ(err, "Async task failed: boom\n");
}

TEST(AsyncRuntimeTest, StoppedRunTimeRunsNothingMoreAndStopMayBeRepeated) {
  bool ran = false;
  {
    AsyncRuntime runtime(2, 2);
    runtime.start();
    runtime.stop();
    runtime.stop();
    asio::post(runtime.executor(), [&ran] { ran = true; });
    runtime.start();  // a stopped runtime does not start again
  }  // destroying it drops the queued handler unrun
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vellumo::core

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
#include <vector>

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

// Each io thread runs a context of its own: work given to one of the io executors always runs
// on that executor's thread, and the first of them is the run time's executor.
TEST(AsyncRuntimeTest, EachIoExecutorRunsItsWorkOnAThreadOfItsOwn) {
  AsyncRuntime runtime(2, 1);
  runtime.start();
  const std::vector<asio::any_io_executor> executors = runtime.io_executors();
  ASSERT_EQ(executors.size(), 2u);

  const std::thread::id first = thread_of(executors[0]);
  const std::thread::id second = thread_of(executors[1]);
  EXPECT_NE(first, second);
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(thread_of(executors[0]), first);
    EXPECT_EQ(thread_of(executors[1]), second);
    EXPECT_EQ(thread_of(runtime.executor()), first);
  }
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

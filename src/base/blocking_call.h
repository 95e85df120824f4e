#pragma once
// Running blocking work on the blocking pool from a coroutine of the async run time.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace vellumo {

// Runs `work()` on `blocking` (the blocking pool) and answers its result on the awaiting
// coroutine's own executor; an exception thrown by `work` is rethrown there. The awaiting
// coroutine stays suspended until `work` has returned, also when it is cancelled meanwhile, so
// `work` may refer to the coroutine's own objects. A cancellation of the awaiting coroutine
// does not reach `work`: Asio's hand-over of a cancellation to a coroutine on another executor
// may run after that coroutine has ended and freed its signal. Any thread.
// REQUIRES: `blocking` is a valid executor; `work` returns a value.
// GCC 12: a lambda written inside the co_await expression whose captures own memory (a
// std::string, a shared pointer) is moved into the coroutine frame byte by byte, so its
// captures free memory they do not own. Capture by reference (the awaiting coroutine outlives
// `work`), or name the lambda before the co_await and move it in.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking(
    boost::asio::any_io_executor blocking, Work work) {
  using Value = std::invoke_result_t<Work&>;
  co_return co_await boost::asio::co_spawn(
      std::move(blocking),
      [work = std::move(work)]() mutable -> boost::asio::awaitable<Value> { co_return work(); },
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                          boost::asio::use_awaitable));
}

// Runs `work()` with run_blocking on `blocking` when one is given, otherwise inline on the
// awaiting coroutine, and answers its result. For work whose size the caller knows: only large
// work is worth the two hand-overs between the threads.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_blocking_or_inline(
    std::optional<boost::asio::any_io_executor> blocking, Work work) {
  if (!blocking) {
    co_return work();
  }
  co_return co_await run_blocking(std::move(*blocking), std::move(work));
}

}  // namespace vellumo

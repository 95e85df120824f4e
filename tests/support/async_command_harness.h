#pragma once
// What a test of an async window command needs: the shared state with a blocking pool of its
// own, and an io context that runs one command's coroutine to its answer on the test's thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <utility>

#include "core/runtime_state.h"
#include "support/test_state.h"

namespace vellumo::testing {

class AsyncCommandHarness {
 public:
  // Runs `task` on the io context until it has answered, and answers its value (or rethrows).
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto answer = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    io_.run();
    io_.restart();
    return answer.get();
  }

 private:
  static core::RuntimeStateInit init(boost::asio::thread_pool& pool) {
    core::RuntimeStateInit init;
    init.blocking = pool.get_executor();
    return with_request_queue(std::move(init));
  }

  boost::asio::thread_pool pool_{1};
  boost::asio::io_context io_;

 public:
  // Built last and destroyed first: no work of the pool outlives it.
  core::RuntimeState state{init(pool_)};
};

}  // namespace vellumo::testing

#pragma once
// Shared frame of the HTTP client's tests: a test server, the client's io_context on several
// threads (so the client's strand is really exercised), and a client on it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/http_client/http_client.h"
#include "support/eventually.h"
#include "http_client_test_server.h"

namespace vellumo::testing {

// An io_context run by `threads` threads until destroyed. The destructor waits for the
// context to run out of work, so a client that leaves waits behind makes the test hang.
class IoThreads {
 public:
  explicit IoThreads(int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  ~IoThreads() {
    work_.reset();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

  boost::asio::io_context& context() { return io_; }

  // Starts `task` on a strand of its own (as the application's request tasks run).
  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task),
                                 boost::asio::use_future);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
};

// Liveness bound for one awaited result.
constexpr std::chrono::seconds kResultDeadline{10};

class HttpClientTest : public ::testing::Test {
 protected:
  // The task's result, or a test failure when it does not arrive within the deadline.
  template <class T>
  T result_of(std::future<T> future) {
    if (future.wait_for(kResultDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "no result within the deadline";
      std::abort();  // the task still references the test's objects
    }
    return future.get();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return result_of(io.spawn(std::move(task)));
  }

  HttpRequest get(std::string_view path) const {
    HttpRequest request;
    request.url = server.url(path);
    return request;
  }

  // Declared in this order so that the client goes first, then its threads, then the server.
  HttpTestServer server;
  IoThreads io{2};
  std::shared_ptr<HttpClient> client = HttpClient::create(io.context().get_executor()).value();
};

}  // namespace vellumo::testing

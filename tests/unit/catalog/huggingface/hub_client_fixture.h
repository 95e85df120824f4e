#pragma once
// The Hub client's tests at their real edge: loopback HTTP (or HTTPS) to the fake Hub, each
// coroutine run to its end on an io thread of the fixture's own.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <thread>

#include "base/http_client/http_client.h"
#include "fakes/fake_hub.h"

namespace vellumo::catalog {

class HubClientTest : public ::testing::Test {
 protected:
  explicit HubClientTest(bool tls = false) : fake_(tls) {}

  ~HubClientTest() override {
    http_.reset();
    work_.reset();
    thread_.join();
  }

  // Runs `task` on the io thread and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }

  HttpClient& http() { return *http_; }
  testing::FakeHub& fake() { return fake_; }
  HfHub hub() const { return fake_.hub(); }

 private:
  testing::FakeHub fake_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      io_.get_executor()};
  std::thread thread_{[this] { io_.run(); }};
  std::shared_ptr<HttpClient> http_ = HttpClient::create(io_.get_executor()).value();
};

}  // namespace vellumo::catalog

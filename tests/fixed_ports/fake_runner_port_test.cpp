// The BrambleDex runner stand-in's fixed port lies in the system's ephemeral range, so another
// test's outgoing connection can hold it for a moment; the stand-in waits that out. Here another
// listener holds it for 600 ms.
#include "fakes/fake_brambledex_runner.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <thread>

namespace vellumo::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Listens on the runner's port itself, waiting out what an earlier test left there.
bool take_the_port(tcp::acceptor& holder) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), kBrambleDexRunnerPort);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{70};
  for (;;) {
    boost::system::error_code error;
    holder.open(endpoint.protocol(), error);
    if (!error) {
      holder.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
      holder.bind(endpoint, error);
    }
    if (!error) {
      holder.listen(asio::socket_base::max_listen_connections, error);
    }
    if (!error) {
      return true;
    }
    holder.close(error);
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{250});
  }
}

TEST(FakeBrambleDexRunnerPort, WaitsWhileAnotherSocketHoldsThePort) {
  asio::io_context io;
  tcp::acceptor holder(io);
  ASSERT_TRUE(take_the_port(holder));
  std::thread releaser([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds{600});
    holder.close();
  });

  FakeBrambleDexRunner runner;  // aborts the test when it cannot listen
  releaser.join();

  EXPECT_EQ(runner.server().port(), kBrambleDexRunnerPort);
}

}  // namespace
}  // namespace vellumo::testing

// The BrambleDex runner stand-in's fixed port lies in the system's ephemeral range, so another
// test's outgoing connection can hold it for a moment; the stand-in waits that out.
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

TEST(FakeBrambleDexRunnerPort, WaitsWhileAnotherSocketHoldsThePort) {
  asio::io_context io;
  tcp::socket holder(io, tcp::v4());
  holder.bind({asio::ip::make_address("127.0.0.1"), kBrambleDexRunnerPort});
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

// The bind probe, on ephemeral loopback ports.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "engine/process/engine_port.h"
#include "support/ports.h"

namespace vellumo::engine {
namespace {

using boost::asio::ip::tcp;

tcp::endpoint loopback(std::uint16_t port) {
  return {boost::asio::ip::address_v4::loopback(), port};
}

TEST(ProbePortBindableTest, HandsBackTheListenerHoldingThePort) {
  boost::asio::io_context context;
  const auto address = loopback(vellumo::testing::ephemeral_loopback_port());

  auto listener = probe_port_bindable(context.get_executor(), address);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_EQ(listener->local_endpoint(), address);

  // While it is held nobody else binds the port; once dropped, the port is free again.
  const auto second = probe_port_bindable(context.get_executor(), address);
  ASSERT_FALSE(second);
  EXPECT_FALSE(second.error().empty());
  listener->close();
  EXPECT_TRUE(probe_port_bindable(context.get_executor(), address));
}

TEST(ProbePortBindableTest, PortHeldByAListenerWithAddressReuseIsRefused) {
  boost::asio::io_context context;
  const auto address = loopback(vellumo::testing::ephemeral_loopback_port());
  tcp::acceptor other(context, address, /*reuse_addr=*/true);

  EXPECT_FALSE(probe_port_bindable(context.get_executor(), address));
}

}  // namespace
}  // namespace vellumo::engine

#include "fixed_ports/held_ports.h"

#include <boost/asio/ip/address_v4.hpp>

#include "api/listener_options.h"

namespace vellumo::testing {

namespace {
constexpr std::uint16_t kFirstPort = 11436;
constexpr std::uint16_t kLastPort = 11455;
}  // namespace

HeldPorts::HeldPorts(const std::set<std::uint16_t>& free_ports) {
  using boost::asio::ip::tcp;
  for (unsigned port = kFirstPort; port <= kLastPort; ++port) {
    if (free_ports.contains(static_cast<std::uint16_t>(port))) {
      continue;
    }
    tcp::acceptor listener(context_);
    boost::system::error_code error;
    listener.open(tcp::v4(), error);
    // As a server binds: a port an earlier test left in TIME_WAIT is held all the same.
    (void)api::set_listener_options(listener);
    listener.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                static_cast<std::uint16_t>(port)),
                  error);
    listener.listen(boost::asio::socket_base::max_listen_connections, error);
    listeners_.push_back(std::move(listener));
  }
}

}  // namespace vellumo::testing

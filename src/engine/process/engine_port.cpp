#include "engine/process/engine_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <fmt/format.h>

#include "api/listener_options.h"

namespace vellumo::engine {

namespace asio = boost::asio;
using asio::ip::tcp;

Result<tcp::acceptor> probe_port_bindable(asio::any_io_executor executor,
                                          const tcp::endpoint& address) {
  tcp::acceptor listener(std::move(executor));
  boost::system::error_code error;
  // The engine's own listener options: a port whose last connections linger in TIME_WAIT
  // (an engine that just stopped) is free to the engine, and so to the probe; a live listener
  // still refuses the bind.
  listener.open(address.protocol(), error);
  if (!error) {
    error = api::set_listener_options(listener);
  }
  if (!error) {
    listener.bind(address, error);
  }
  if (!error) {
    listener.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    return fail(error.message());
  }
  return listener;
}

Result<std::uint16_t> pick_free_engine_port() {
  asio::io_context probe_context;
  const auto loopback = asio::ip::address_v4::loopback();
  for (unsigned port = kFirstEnginePort; port <= kLastEnginePort; ++port) {
    const tcp::endpoint address(loopback, static_cast<std::uint16_t>(port));
    if (probe_port_bindable(probe_context.get_executor(), address)) {
      return static_cast<std::uint16_t>(port);
    }
  }
  return fail(fmt::format(
      "No free llama-server port available in range {}-{}. Close stale Vellumo/llama-server "
      "processes and retry.",
      kFirstEnginePort, kLastEnginePort));
}

}  // namespace vellumo::engine

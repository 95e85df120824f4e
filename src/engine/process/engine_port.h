#pragma once
// The loopback port of the managed llama-server, and the bind probe behind its choice.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

#include "base/error.h"

namespace vellumo::engine {

// The range the managed engine's port is chosen from, both bounds included.
inline constexpr std::uint16_t kFirstEnginePort = 11436;
inline constexpr std::uint16_t kLastEnginePort = 11455;

// Binds a TCP listener on `address` (without address reuse, so a port that anyone holds is
// refused) and hands it back listening; the caller drops it to free the port. Error: the
// operating system's text of the failed open, bind or listen. Any thread.
Result<boost::asio::ip::tcp::acceptor> probe_port_bindable(
    boost::asio::any_io_executor executor, const boost::asio::ip::tcp::endpoint& address);

// The first port of kFirstEnginePort..=kLastEnginePort, in ascending order, on which a listener
// binds on 127.0.0.1 (the probe's listener is closed again at once). The port is only probed,
// not reserved: another process may take it before the engine binds it. Error, when no port
// of the range binds: "No free llama-server port available in range 11436-11455. Close stale
// Vellumo/llama-server processes and retry." Blocks only for the binds; any thread.
Result<std::uint16_t> pick_free_engine_port();

}  // namespace vellumo::engine

#pragma once
// The listening socket on 127.0.0.1 and its accept loop.
#include <cstdint>

#include "asio_net.h"
#include "base/error.h"
#include "engine_state.h"
#include "request_recorder.h"

namespace vellumo::fake_engine {

// Opens `acceptor` listening on 127.0.0.1:`port` (0: an ephemeral port). The error carries
// the operating system's reason (for example a port in use).
Result<void> listen_on_loopback(tcp::acceptor& acceptor, std::uint16_t port);

// Accepts connections until the acceptor closes, serving each as its own task.
net::awaitable<void> accept_connections(tcp::acceptor& acceptor, EngineState& state,
                                        RequestRecorder& recorder);

}  // namespace vellumo::fake_engine

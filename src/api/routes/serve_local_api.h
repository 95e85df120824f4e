#pragma once
// The application's HTTP API, as the setup hook starts it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/timing.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::api {

// Builds the API's route table over `state` (the decision routes, api_routes, then the continuity
// routes when `state` holds a ledger) and starts serving it under the CORS policy on
// `address`:`port` over `executors` (start_api_server); the token-usage reads, the work on large
// chat bodies and the continuity store's operations run on `blocking`. Answers the bound endpoint
// (its port when `port` is 0), or the error, already written to standard error: the bind failure as
// "Cannot bind Vellumo API port <port>: <OS error>", a route table or CORS policy that cannot be
// built as "Vellumo API server failed: <error>".
Result<boost::asio::ip::tcp::endpoint> start_local_api(
    std::vector<boost::asio::any_io_executor> executors, boost::asio::any_io_executor blocking,
    std::shared_ptr<core::RuntimeState> state, const boost::asio::ip::address& address,
    std::uint16_t port, const Timing& timing = {});

// Serves the API on 127.0.0.1:11435 (start_local_api over `executors`, the async run time's io
// threads) until the process ends. Spawned once, detached, on the async run time; returns at once,
// the server going on in tasks of its own; `blocking` runs its file reads and the work on large
// chat bodies (the blocking pool). Once listening it prints one line on standard error, e.g.
// "Vellumo serving http://127.0.0.1:11435 • backend local • data /home/u/.local/share/Vellumo" (the
// backend mode at that moment; "data none" without a data folder). When the port cannot be bound
// the application runs on without the API. Reports its own failures on standard error and never
// throws.
boost::asio::awaitable<void> serve_local_api(std::shared_ptr<core::RuntimeState> state,
                                             std::vector<boost::asio::any_io_executor> executors,
                                             boost::asio::any_io_executor blocking);

}  // namespace vellumo::api

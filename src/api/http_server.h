#pragma once
// The local API server: one listener on a loopback address, serving a route table with the
// host/origin guard, CORS and per-route body limits. The application starts it once, on
// 127.0.0.1:11435, as a task of the async run time; there is no shutdown: it serves until the
// io_context stops (tray "Quit" ends the process).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "api/cors.h"
#include "api/route_table.h"
#include "api/server_timings.h"

namespace vellumo::api {

// The port the application serves its API on.
inline constexpr std::uint16_t kApiPort = 11435;

// Binds `address`:`port` and starts serving `routes` under `cors`: the listener on the first of
// `executors`, the connections spread over all of them in turn (each connection runs on a serial
// executor of its own executor, where its handlers run: the executor itself on a OneThreadContext,
// else a strand of it). REQUIRES: `executors` is not empty. Returns at once with the bound endpoint
// (which tells the port when `port` is 0). Every connection is served as its own coroutine:
// keep-alive, "Expect: 100-continue", bodies read whole within the route's limit (413 "Failed to
// buffer the request body: length limit exceeded" past it), each read and write bounded by
// `timings`, handlers cancelled when their client disconnects (see Handler). Bind failure: writes
// the line "Cannot bind Vellumo API port <port>: <OS error>" to standard error and returns that
// text; nothing is started and nothing retries. A later failure of the listener writes "Vellumo API
// server failed: <error>" to standard error and ends serving. Never throws.
Result<boost::asio::ip::tcp::endpoint> start_api_server(
    std::vector<boost::asio::any_io_executor> executors, const boost::asio::ip::address& address,
    std::uint16_t port, RouteTable routes, CorsPolicy cors, ServerTimings timings = {});

}  // namespace vellumo::api

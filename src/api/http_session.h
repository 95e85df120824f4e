#pragma once
// One connection of the API server, served by one coroutine that owns its stream: requests are
// read, dispatched and answered one after another (keep-alive) until either side ends it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "api/cors.h"
#include "api/route_table.h"
#include "api/server_timings.h"

namespace vellumo::api {

// What every connection of one server shares. Constant after construction; read from any thread.
struct ServerContext {
  RouteTable routes;
  CorsPolicy cors;
  ServerTimings timings;
};

// Serves `socket` until the connection ends. Runs on the socket's executor, which must be serial
// (serial_executor) and the connection's alone unless its context has one thread: handlers of
// the connection run there too.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const ServerContext> context);

}  // namespace vellumo::api

#include "api/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string_view>

#include "base/log.h"
#include "base/serial_executor.h"
#include "api/http_session.h"
#include "api/listener_options.h"

namespace vellumo::api {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// How long the listener pauses when the process has run out of descriptors or memory.
constexpr std::chrono::seconds kResourcePause{1};

// A co_spawn completion that writes "<what>: <error>" to standard error when the task threw.
auto report_failure(std::string_view what) {
  return [what](std::exception_ptr failure) {
    if (!failure) {
      return;
    }
    log_error("{}: {}", what, exception_text(failure));
  };
}

// An accept failure that concerns only the one connection being accepted.
bool is_connection_error(const boost::system::error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset;
}

// An accept failure that passes once descriptors or memory are freed.
bool is_resource_error(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory ||
         error == boost::system::errc::too_many_files_open_in_system;
}

Result<tcp::acceptor> open_listener(const asio::any_io_executor& executor,
                                    const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) {
    error = set_listener_options(acceptor);
  }
  if (!error) {
    acceptor.bind(endpoint, error);
  }
  if (!error) {
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  if (error) {
    return fail(error.message());
  }
  return acceptor;
}

asio::awaitable<void> accept_connections(tcp::acceptor acceptor,
                                         std::vector<asio::any_io_executor> executors,
                                         std::shared_ptr<const ServerContext> context) {
  for (std::size_t next = 0;; next = (next + 1) % executors.size()) {
    const asio::any_io_executor serial = serial_executor(executors[next]);
    auto [error, socket] = co_await acceptor.async_accept(serial, kAsTuple);
    if (is_resource_error(error)) {
      asio::steady_timer pause(acceptor.get_executor(), kResourcePause);
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    if (error && !is_connection_error(error)) {
      log_error("Vellumo API server failed: {}", error.message());
      co_return;
    }
    if (!error) {
      // Streamed answers are flushed chunk by chunk: a small chunk must not wait for the
      // client's delayed acknowledgement of the one before it.
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(serial, serve_connection(std::move(socket), context),
                     report_failure("Vellumo API connection failed"));
    }
  }
}

}  // namespace

Result<tcp::endpoint> start_api_server(std::vector<asio::any_io_executor> executors,
                                       const asio::ip::address& address, std::uint16_t port,
                                       RouteTable routes, CorsPolicy cors,
                                       ServerTimings timings) {
  const asio::any_io_executor executor = executors.front();
  Result<tcp::acceptor> acceptor = open_listener(executor, tcp::endpoint(address, port));
  if (!acceptor) {
    const std::string line = fmt::format("Cannot bind Vellumo API port {}: {}", port,
                                         acceptor.error());
    write_log_line(line);
    return fail(line);
  }
  boost::system::error_code error;
  const tcp::endpoint bound = acceptor->local_endpoint(error);
  auto context = std::make_shared<const ServerContext>(
      ServerContext{std::move(routes), std::move(cors), timings});
  asio::co_spawn(executor,
                 accept_connections(std::move(*acceptor), std::move(executors), std::move(context)),
                 report_failure("Vellumo API server failed"));
  return bound;
}

}  // namespace vellumo::api

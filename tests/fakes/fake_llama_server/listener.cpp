/*
 * Sets up the loopback acceptor and runs the loop that spawns one serve_connection task per
 * client. The tasks share the state and recorder by reference on the acceptor's executor.
 */
#include "listener.h"

#include "http_session.h"

namespace vellumo::fake_engine {

Result<void> listen_on_loopback(tcp::acceptor& acceptor, std::uint16_t port) {
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  beast::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Takes effect only if set before bind; it allows a port to be bound again while old connections
  // linger in TIME_WAIT.
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error)
    return fail("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  return {};
}

net::awaitable<void> accept_connections(tcp::acceptor& acceptor, EngineState& state,
                                        RequestRecorder& recorder) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(as_value);
    // Closing the acceptor aborts the pending accept, which ends the loop; after any other error
    // it tries again.
    if (error == net::error::operation_aborted) co_return;
    if (error) continue;
    socket.set_option(tcp::no_delay(true), error);
    net::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), state, recorder),
                  report_task_failure);
  }
}

}  // namespace vellumo::fake_engine

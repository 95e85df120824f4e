/*
 * Writes a complete reply on a socket inside a coroutine: an optional wait, the shared header
 * fields, then the body.
 */
#include "response_writer.h"

namespace vellumo::fake_engine {

void start_header(http::fields& fields, const ResponseContext& context) {
  fields.set(http::field::server, "llama.cpp");
  fields.set(http::field::access_control_allow_origin, context.origin);
}

net::awaitable<bool> write_fixed(tcp::socket& socket, const FixedReply& reply,
                                 const ResponseContext& context) {
  if (reply.delay.count() > 0) {
    net::steady_timer timer(socket.get_executor(), reply.delay);
    // The wait's error arrives as a value, so an aborted wait ends here with nothing written.
    const auto [wait_error] = co_await timer.async_wait(as_value);
    if (wait_error) co_return false;
  }
  http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                             context.version};
  start_header(response, context);
  for (const auto& header : reply.extra_headers) response.insert(header.name, header.value);
  response.set(http::field::content_type, reply.content_type);
  response.body() = reply.body;
  // Content-Length is computed from the body, so this must come after the body is set.
  response.prepare_payload();
  response.keep_alive(context.keep_alive);
  const auto [error, written] = co_await http::async_write(socket, response, as_value);
  co_return !error && context.keep_alive;
}

}  // namespace vellumo::fake_engine

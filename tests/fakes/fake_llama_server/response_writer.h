#pragma once
// Writing answers on a connection, with the header fields of the real server.
#include <string>

#include "asio_net.h"
#include "reply.h"

namespace vellumo::fake_engine {

// What an answer takes over from its request.
struct ResponseContext {
  std::string origin;       // the request's Origin, echoed in Access-Control-Allow-Origin
  bool keep_alive = false;  // the request allows the connection to serve another one
  unsigned version = 11;
};

// The fields every answer starts with: "Server: llama.cpp", then
// "Access-Control-Allow-Origin" (empty for a request without an Origin).
void start_header(http::fields& fields, const ResponseContext& context);

// Writes the reply with a Content-Length, after its delay. Completes with true when the connection may serve
// another request, false when it must close (write failed, or no keep-alive).
net::awaitable<bool> write_fixed(tcp::socket& socket, const FixedReply& reply,
                                 const ResponseContext& context);

}  // namespace vellumo::fake_engine

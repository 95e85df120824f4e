/*
 * Reads a request in two steps over one connection, and ends the connection in one of two ways.
 * The parser and the buffer carry the state between the steps: reading the header may already pull
 * body bytes into the buffer, so the body step needs the same pair. Waits are bounded by a
 * deadline set on the stream beforehand, and read failures come back as error codes.
 */
#include "api/request_reader.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <vector>

namespace vellumo::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Hands a failed operation's error back as a value, so a time-out or a closed connection doesn't
// throw.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kDrainBufferSize = 64 * 1024;

bool expects_continue(const RequestParser& parser) {
  const auto& head = parser.get();
  // An HTTP/1.0 client's Expect header is ignored, as interim answers came with HTTP/1.1.
  return head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue");
}

asio::awaitable<boost::system::error_code> send_continue(beast::tcp_stream& stream,
                                                         unsigned version,
                                                         std::chrono::milliseconds timeout) {
  http::response<http::empty_body> interim{http::status::continue_, version};
  stream.expires_after(timeout);
  auto [error, written] = co_await http::async_write(stream, interim, kAsTuple);
  co_return error;
}

}  // namespace

asio::awaitable<boost::system::error_code> read_request_header(
    beast::tcp_stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
    std::chrono::milliseconds idle_timeout) {
  // The body limit depends on the route, known only once the header is read; an announced
  // length is checked against it in read_request_body.
  parser.body_limit(boost::none);
  stream.expires_after(idle_timeout);
  auto [error, bytes] = co_await http::async_read_header(stream, buffer, parser, kAsTuple);
  co_return error;
}

asio::awaitable<boost::system::error_code> read_request_body(beast::tcp_stream& stream,
                                                             beast::flat_buffer& buffer,
                                                             RequestParser& parser,
                                                             std::uint64_t limit,
                                                             ServerTimings timings) {
  const auto announced = parser.content_length();
  // With a limit of 100, an announced 100 passes and 101 is refused; a chunked body announces no
  // length and is held to the limit set on the parser below.
  if (announced && *announced > limit) {
    co_return http::error::body_limit;
  }
  parser.body_limit(limit);
  // A request without a body is complete after its header, so no interim answer is sent.
  if (parser.is_done()) {
    co_return boost::system::error_code{};
  }
  if (expects_continue(parser)) {
    if (auto error = co_await send_continue(stream, parser.get().version(),
                                            timings.write_timeout)) {
      co_return error;
    }
  }
  while (!parser.is_done()) {
    // Set anew for each read, so the time-out bounds the silence between reads and not the whole
    // body.
    stream.expires_after(timings.read_timeout);
    auto [error, bytes] = co_await http::async_read_some(stream, buffer, parser, kAsTuple);
    if (error) {
      co_return error;
    }
  }
  co_return boost::system::error_code{};
}

asio::awaitable<void> drain_and_close(beast::tcp_stream& stream,
                                      std::chrono::milliseconds timeout) {
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  std::vector<char> scratch(kDrainBufferSize);
  // Set once for the whole loop, so a client that keeps sending can't prolong the drain; the loop
  // ends on this deadline, the client's close or another error.
  stream.expires_after(timeout);
  for (;;) {
    auto [error, bytes] = co_await stream.async_read_some(asio::buffer(scratch), kAsTuple);
    if (error) {
      break;
    }
  }
  stream.close();
}

void close_connection(beast::tcp_stream& stream) {
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream.close();
}

}  // namespace vellumo::api

#pragma once
// Reading one request from a connection: the header first (so the route, and with it the body
// limit, is known before any body byte is taken), then the body within that limit.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>

#include "api/server_timings.h"

namespace vellumo::api {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Reads the next request's header into `parser` (a fresh one) within `idle_timeout`, at most
// the parser's header limit (8 KiB). Errors: http::error::header_limit for a longer header
// (answerable: the connection still works); otherwise the connection ends: the client closed
// it, went quiet, or sent a malformed header.
boost::asio::awaitable<boost::system::error_code> read_request_header(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
    std::chrono::milliseconds idle_timeout);

// Reads the rest of the request's body, at most `limit` bytes. A request that announces a longer
// body fails at once, before "100 Continue" is sent to a client that waits for it (Expect:
// 100-continue); a chunked body fails when it grows past the limit. Errors:
// http::error::body_limit, a timeout (no byte for `timings.read_timeout`), or the parse or
// socket error. REQUIRES: read_request_header succeeded on `parser`.
boost::asio::awaitable<boost::system::error_code> read_request_body(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
    std::uint64_t limit, ServerTimings timings);

// Ends a connection whose request was not read to its end: stops sending, reads away whatever
// the client still sends for up to `timeout` (so that it reads the answer already sent rather
// than a connection reset), then closes the socket.
boost::asio::awaitable<void> drain_and_close(boost::beast::tcp_stream& stream,
                                             std::chrono::milliseconds timeout);

// Ends a connection whose exchanges are complete: stops sending and closes the socket.
void close_connection(boost::beast::tcp_stream& stream);

}  // namespace vellumo::api

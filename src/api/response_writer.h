#pragma once
// Writing answers to a connection. The server owns the framing: Content-Length or chunked
// Transfer-Encoding, and Connection, replace whatever the handler put in its headers.
//
// Each write first gives the socket what it takes at once and waits, within its time-out, only
// for the rest. REQUIRES (every function here): the socket is in non-blocking mode (the
// session sets it when it starts), so that first step never blocks the io thread.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>

#include "api/http_types.h"

namespace vellumo::api {

// Writes `answer` for a request of HTTP `version` (10 or 11) within `timeout`. False when the
// write failed; the connection is then unusable.
boost::asio::awaitable<bool> write_complete_response(boost::beast::tcp_stream& stream,
                                                     CompleteResponse answer, unsigned version,
                                                     bool keep_alive,
                                                     std::chrono::milliseconds timeout);

// Writes the status line and headers of a chunked answer. False when the write failed.
boost::asio::awaitable<bool> write_stream_head(boost::beast::tcp_stream& stream,
                                               http::status status, http::fields headers,
                                               unsigned version, bool keep_alive,
                                               std::chrono::milliseconds timeout);

// Writes the last (empty) chunk that ends a chunked answer. False when the write failed.
boost::asio::awaitable<bool> write_stream_end(boost::beast::tcp_stream& stream,
                                              std::chrono::milliseconds timeout);

// The ChunkWriter of a chunked answer on a connection; each write is bounded by `timeout`.
// Lives on the connection's serial executor, used by one producer at a time.
class SocketChunkWriter final : public ChunkWriter {
 public:
  SocketChunkWriter(boost::beast::tcp_stream& stream, std::chrono::milliseconds timeout)
      : stream_(stream), timeout_(timeout) {}

  boost::asio::awaitable<Result<void>> write(std::string_view bytes) override;

 private:
  boost::beast::tcp_stream& stream_;
  const std::chrono::milliseconds timeout_;
};

}  // namespace vellumo::api

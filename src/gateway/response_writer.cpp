/*
 * Writes answers to the client's socket, either whole with a computed length or as a chunked
 * stream. A streamed answer needs this order: write_stream_head, then SocketChunkWriter::write for
 * each piece, then write_stream_end. Each write first renews the stream's time limit and gets its
 * error as a value, which the caller sees as false or as a failed Result.
 */
#include "gateway/response_writer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <tuple>
#include <utility>

namespace vellumo::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// Makes co_await give the error and the byte count as a tuple; use_awaitable alone would throw on
// a failed write.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// A response message carrying the handler's headers without its framing headers.
template <class Body>
http::response<Body> make_message(http::status status, http::fields headers,
                                  typename Body::value_type body, unsigned version,
                                  bool keep_alive) {
  http::response<Body> message(std::piecewise_construct, std::forward_as_tuple(std::move(body)),
                               std::forward_as_tuple(std::move(headers)));
  message.result(status);
  message.version(version);
  // Framing headers from the handler could contradict how this message is really sent. They go
  // before keep_alive below, which sets Connection itself where the HTTP version needs it.
  message.erase(http::field::content_length);
  message.erase(http::field::transfer_encoding);
  message.erase(http::field::connection);
  message.keep_alive(keep_alive);
  return message;
}

}  // namespace

asio::awaitable<bool> write_complete_response(beast::tcp_stream& stream, CompleteResponse answer,
                                              unsigned version, bool keep_alive,
                                              std::chrono::milliseconds timeout) {
  auto message = make_message<http::string_body>(answer.status, std::move(answer.headers),
                                                 std::move(answer.body), version, keep_alive);
  // Sets Content-Length from the body's size, so it has to come after make_message has erased the
  // old one.
  message.prepare_payload();
  stream.expires_after(timeout);
  auto [error, written] = co_await http::async_write(stream, message, kAsTuple);
  co_return !error;
}

asio::awaitable<bool> write_stream_head(beast::tcp_stream& stream, http::status status,
                                        http::fields headers, unsigned version, bool keep_alive,
                                        std::chrono::milliseconds timeout) {
  auto message = make_message<http::empty_body>(status, std::move(headers), {}, version,
                                                keep_alive);
  message.chunked(true);
  // The serializer refers to the message rather than copying it; both live in the coroutine's
  // frame until the write ends.
  http::response_serializer<http::empty_body> serializer(message);
  stream.expires_after(timeout);
  auto [error, written] = co_await http::async_write_header(stream, serializer, kAsTuple);
  co_return !error;
}

asio::awaitable<bool> write_stream_end(beast::tcp_stream& stream,
                                       std::chrono::milliseconds timeout) {
  stream.expires_after(timeout);
  // The zero-size chunk tells the client that the body is complete; without it the client would go
  // on waiting for more.
  auto [error, written] = co_await asio::async_write(stream, http::make_chunk_last(), kAsTuple);
  co_return !error;
}

asio::awaitable<Result<void>> SocketChunkWriter::write(std::string_view bytes) {
  // A chunk of size zero would end the chunked body early, so empty input sends nothing and counts
  // as success.
  if (bytes.empty()) {
    co_return Result<void>{};
  }
  stream_.expires_after(timeout_);
  // The buffer is only a view: the caller's bytes must stay valid until the write ends. 26 bytes
  // go out behind the hexadecimal size "1a".
  auto [error, written] = co_await asio::async_write(
      stream_, http::make_chunk(asio::buffer(bytes.data(), bytes.size())), kAsTuple);
  if (error) {
    co_return fail("Cannot send to the client: " + error.message());
  }
  co_return Result<void>{};
}

}  // namespace vellumo::gateway

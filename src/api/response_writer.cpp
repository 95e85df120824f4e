#include "api/response_writer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>
#include <string>
#include <tuple>
#include <utility>

namespace vellumo::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Writes `buffers` to the client: first what the socket takes at once, without waiting (the
// socket is in non-blocking mode, so this never blocks the io thread), then, only when
// something is left, the rest within `timeout`. Most writes of an answer end in the first
// step, which needs neither the stream's time-out timer nor a hand-off to another handler.
// Answers the failure of the timed write, if any.
template <class Buffers>
asio::awaitable<boost::system::error_code> write_buffers(beast::tcp_stream& stream,
                                                         const Buffers& buffers,
                                                         std::chrono::milliseconds timeout) {
  beast::buffers_suffix<Buffers> rest(buffers);
  // would_block, or a failure that the timed write then reports
  boost::system::error_code immediate;
  rest.consume(stream.socket().write_some(rest, immediate));
  if (beast::buffer_bytes(rest) == 0) {
    co_return boost::system::error_code{};
  }
  stream.expires_after(timeout);
  auto [error, written] = co_await asio::async_write(stream, rest, kAsTuple);
  co_return error;
}

// A response message carrying the handler's headers without its framing headers.
template <class Body>
http::response<Body> make_message(http::status status, http::fields headers,
                                  typename Body::value_type body, unsigned version,
                                  bool keep_alive) {
  http::response<Body> message(std::piecewise_construct, std::forward_as_tuple(std::move(body)),
                               std::forward_as_tuple(std::move(headers)));
  message.result(status);
  message.version(version);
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
  message.prepare_payload();
  // As in write_buffers: what the socket takes at once is written without waiting, the rest
  // within `timeout`. The serializer remembers how far the first step got.
  http::response_serializer<http::string_body> serializer(message);
  boost::system::error_code immediate;
  http::write(stream.socket(), serializer, immediate);
  if (!immediate) {
    co_return true;
  }
  stream.expires_after(timeout);
  auto [error, written] = co_await http::async_write(stream, serializer, kAsTuple);
  co_return !error;
}

asio::awaitable<bool> write_stream_head(beast::tcp_stream& stream, http::status status,
                                        http::fields headers, unsigned version, bool keep_alive,
                                        std::chrono::milliseconds timeout) {
  auto message = make_message<http::empty_body>(status, std::move(headers), {}, version,
                                                keep_alive);
  message.chunked(true);
  std::ostringstream head;
  head << message.base();
  const std::string bytes = std::move(head).str();
  const boost::system::error_code error =
      co_await write_buffers(stream, asio::buffer(bytes), timeout);
  co_return !error;
}

asio::awaitable<bool> write_stream_end(beast::tcp_stream& stream,
                                       std::chrono::milliseconds timeout) {
  const boost::system::error_code error =
      co_await write_buffers(stream, http::make_chunk_last(), timeout);
  co_return !error;
}

asio::awaitable<Result<void>> SocketChunkWriter::write(std::string_view bytes) {
  if (bytes.empty()) {
    co_return Result<void>{};
  }
  const boost::system::error_code error = co_await write_buffers(
      stream_, http::make_chunk(asio::buffer(bytes.data(), bytes.size())), timeout_);
  if (error) {
    co_return fail("Cannot send to the client: " + error.message());
  }
  co_return Result<void>{};
}

}  // namespace vellumo::gateway

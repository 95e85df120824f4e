#include "api/response_writer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <string>
#include <tuple>
#include <utility>

#include "api/response_head.h"

namespace vellumo::api {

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

// The head of a complete answer, its Content-Length set as Beast's prepare_payload sets it.
// The body is left in `answer`.
std::string complete_head(CompleteResponse& answer, unsigned version, bool keep_alive) {
  auto message = make_message<http::string_body>(answer.status, std::move(answer.headers),
                                                 std::move(answer.body), version, keep_alive);
  message.prepare_payload();
  std::string head = response_head_bytes(message.base());
  answer.body = std::move(message.body());
  return head;
}

std::string stream_head(http::status status, http::fields headers, unsigned version,
                        bool keep_alive) {
  auto message = make_message<http::empty_body>(status, std::move(headers), {}, version,
                                                keep_alive);
  message.chunked(true);
  return response_head_bytes(message.base());
}

}  // namespace

asio::awaitable<bool> write_complete_response(beast::tcp_stream& stream, CompleteResponse answer,
                                              unsigned version, bool keep_alive,
                                              std::chrono::milliseconds timeout) {
  const std::string head = complete_head(answer, version, keep_alive);
  const std::array<asio::const_buffer, 2> bytes{asio::buffer(head), asio::buffer(answer.body)};
  const boost::system::error_code error = co_await write_buffers(stream, bytes, timeout);
  co_return !error;
}

asio::awaitable<bool> write_stream_head(beast::tcp_stream& stream, http::status status,
                                        http::fields headers, unsigned version, bool keep_alive,
                                        std::chrono::milliseconds timeout) {
  const std::string bytes = stream_head(status, std::move(headers), version, keep_alive);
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

}  // namespace vellumo::api

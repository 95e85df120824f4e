#pragma once
// The shapes a route handler works with: the request it receives and the answer it gives.
// Handlers are written against these types only; the HTTP server (http_server.h) does the socket
// work around them: reading, body limits, the host/origin guard, CORS, keep-alive and noticing
// that the client has gone.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

// Beast's HTTP namespace, as every layer that reads or writes messages names it.
namespace vellumo {
namespace http = boost::beast::http;
}  // namespace vellumo

namespace vellumo::api {

// Name/value pairs in the order they appeared, repeats kept, both percent-decoded.
class Params {
 public:
  using Entry = std::pair<std::string, std::string>;

  Params() = default;
  explicit Params(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // The value of the first entry named `name` (exact, case-sensitive match), or none.
  std::optional<std::string_view> find(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
      if (key == name) {
        return value;
      }
    }
    return std::nullopt;
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// One request as a handler receives it. The body has been read whole, within its route's limit.
struct HttpRequest {
  http::verb method = http::verb::unknown;
  std::string path;                      // the target's path as received (percent-encoded),
                                         // without the query
  Params path_params;                    // the route pattern's {name} segments, percent-decoded
  Params query;                          // the query's pairs, percent-decoded ("+" read as a space)
  http::fields headers;                  // every header as received: names and values unaltered,
                                         // repeats kept; find()/count()/[] ignore the name's case
  std::string body;                      // the whole body, as bytes
  boost::asio::ip::tcp::endpoint peer;   // the connection's TCP peer

  // The peer's IP address alone, in its family's standard text: "127.0.0.1", or the compressed
  // IPv6 form ("::1"); never a port or brackets.
  std::string peer_ip() const { return peer.address().to_string(); }
};

// A complete answer. The server owns the framing: Content-Length, Transfer-Encoding and
// Connection set here are replaced by its own.
struct CompleteResponse {
  http::status status = http::status::ok;
  http::fields headers;
  std::string body;
};

// A text/plain (UTF-8) answer.
inline CompleteResponse plain_text_response(http::status status, std::string text) {
  CompleteResponse answer{status, {}, std::move(text)};
  answer.headers.set(http::field::content_type, "text/plain; charset=utf-8");
  return answer;
}

// Where a streaming answer writes its body.
class ChunkWriter {
 public:
  virtual ~ChunkWriter() = default;

  // Sends `bytes` as one chunk and completes once it has been handed to the socket (nothing is
  // held back). An empty `bytes` sends nothing. `bytes` must stay valid until the write
  // completes. An error means the connection takes no more data (the client left or stopped
  // reading past the write time-out): the producer should stop; the stream is over.
  virtual boost::asio::awaitable<Result<void>> write(std::string_view bytes) = 0;
};

// How a stream's producer ended. Only `complete` ends the body with its last chunk; after any
// other the server closes the connection without it, so the client cannot take the cut body
// for a whole one.
enum class StreamEnd {
  complete,     // the body is whole
  client_left,  // a write failed: the client is gone or stopped reading
  cancelled,    // the local operator cancelled the request
  failed,       // the body's source failed before its end
};

// A streaming answer: the status and headers go out first, then `produce` writes the body chunk
// by chunk (chunked transfer coding) through the writer it is given, which stays valid until
// `produce` completes; the stream ends when it returns, as its StreamEnd says. A producer that
// is not set counts as an empty, complete body. Framing headers as for CompleteResponse.
struct StreamingResponse {
  http::status status = http::status::ok;
  http::fields headers;
  std::function<boost::asio::awaitable<StreamEnd>(ChunkWriter&)> produce;
};

// What a handler answers.
using Response = std::variant<CompleteResponse, StreamingResponse>;

// A route handler.
//
// Thread: runs on its connection's serial executor, an io thread of the async run time: never
// block.
// Lifetime: the route table keeps the handler object alive while the server runs, so a lambda
// coroutine may use its captures; the request is the handler's own (passed by value).
// Client disconnect: when the client closes the connection while the handler (or the producer
// of its stream) runs, its coroutine receives terminal cancellation within milliseconds: the
// awaited operation completes with `operation_aborted` (thrown by `use_awaitable`, every later
// co_await of an operation throws it too), and `co_await this_coro::cancellation_state` reports
// it as cancelled. The answer is then dropped. Work that must go on after the client left
// resets the state (`this_coro::reset_cancellation_state()`) or runs as a task of its own.
// Failure: an exception escaping the handler is written to standard error and answered 500 with
// an empty body; one escaping the producer (a bug: producers end with a StreamEnd) is written
// there too and ends the connection without the final chunk.
using Handler = std::function<boost::asio::awaitable<Response>(HttpRequest)>;

}  // namespace vellumo::api

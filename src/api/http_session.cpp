#include "api/http_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "api/request_dispatch.h"
#include "api/request_reader.h"
#include "api/response_writer.h"
#include "base/log.h"

namespace vellumo::api {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// The disconnect watch reads at most this much at a time, and holds at most kPipelinedLimit.
constexpr std::size_t kWatchReadSize = 4096;
constexpr std::size_t kPipelinedLimit = 64 * 1024;

// How a connection goes on after an answer.
enum class After { next_request, close, drain_and_close };

// Writes "<what>: <failure>" to standard error unless this coroutine was cancelled (the client
// left, and the failure is only that cancellation showing).
asio::awaitable<void> report_unless_cancelled(std::string_view what, const std::string& failure) {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() == asio::cancellation_type::none) {
    log_error("{}: {}", what, failure);
  }
}

// Runs the handler; never throws: an exception is reported and answered 500.
asio::awaitable<Response> invoke_handler(const Handler& handler, HttpRequest request) {
  std::string failure;
  try {
    Response response = co_await handler(std::move(request));
    co_return response;
  } catch (...) {
    failure = exception_text(std::current_exception());
  }
  co_await report_unless_cancelled("Vellumo API handler failed", failure);
  co_return CompleteResponse{http::status::internal_server_error};
}

// Runs a stream's producer; never throws. An exception is reported and ends the stream as
// failed.
asio::awaitable<StreamEnd> run_producer(const StreamingResponse& response, ChunkWriter& writer) {
  std::string failure;
  try {
    if (!response.produce) {
      co_return StreamEnd::complete;
    }
    const StreamEnd end = co_await response.produce(writer);
    co_return end;
  } catch (...) {
    failure = exception_text(std::current_exception());
  }
  co_await report_unless_cancelled("Vellumo API stream failed", failure);
  co_return StreamEnd::failed;
}

CompleteResponse body_refusal(const boost::system::error_code& error) {
  constexpr std::string_view kPrefix = "Failed to buffer the request body: ";
  if (error == http::error::body_limit) {
    return plain_text_response(http::status::payload_too_large,
                               std::string(kPrefix) + "length limit exceeded");
  }
  return plain_text_response(http::status::bad_request, std::string(kPrefix) + error.message());
}

// A header past the parser's limit: answered, as HTTP servers do, rather than dropped.
CompleteResponse header_refusal() {
  return plain_text_response(http::status::request_header_fields_too_large,
                             "Request header fields too large");
}

HttpRequest make_request(http::request<http::string_body> message, RoutedRequest routed,
                         const asio::ip::tcp::endpoint& peer) {
  HttpRequest request;
  request.method = message.method();
  request.path = std::move(routed.target.path);
  request.path_params = std::move(routed.path_params);
  request.query = std::move(routed.target.query);
  request.body = std::move(message.body());
  request.headers = std::move(static_cast<http::fields&>(message));
  request.peer = peer;
  return request;
}

std::optional<std::string> origin_of(const http::fields& headers) {
  const auto origin = headers.find(http::field::origin);
  if (origin == headers.end()) {
    return std::nullopt;
  }
  return std::string(origin->value());
}

// One connection. Everything here, the handlers and producers included, runs on the connection's
// serial executor, so the members need no lock. Shared, so that a wait of the disconnect watch that
// completes after the connection ended finds the session still there.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::ip::tcp::socket socket, std::shared_ptr<const ServerContext> context)
      : stream_(std::move(socket)), context_(std::move(context)) {
    // Beast reads only as much as the buffer has room for: without this a large body would
    // arrive 512 bytes per read.
    buffer_.reserve(kReadBufferSize);
  }

  asio::awaitable<void> run() {
    boost::system::error_code error;
    peer_ = stream_.socket().remote_endpoint(error);
    if (!error) {
      // Once, not per write: the answer's writes and the disconnect watch try the socket
      // without waiting first.
      stream_.socket().non_blocking(true, error);
    }
    After after = error ? After::close : After::next_request;
    while (after == After::next_request) {
      after = co_await serve_request();
    }
    if (after == After::drain_and_close) {
      co_await drain_and_close(stream_, timings().drain_timeout);
    } else {
      close_connection(stream_);
    }
  }

 private:
  const ServerTimings& timings() const { return context_->timings; }

  // One request: read, dispatch, handle, answer.
  asio::awaitable<After> serve_request() {
    // The parser lives in the session, not in this frame: a coroutine frame past about 1 KiB
    // is not recycled by Asio and costs a large allocation per request.
    RequestParser& parser = parser_.emplace();
    if (auto error = co_await read_request_header(stream_, buffer_, parser,
                                                  timings().idle_timeout)) {
      if (error == http::error::header_limit) {
        co_return co_await answer_early(header_refusal(), parser, std::nullopt);
      }
      co_return After::close;
    }
    const auto& head = parser.get();
    const std::optional<std::string> origin = origin_of(head);
    auto dispatched = dispatch_request_head(context_->routes, context_->cors, head.method(),
                                            head.target(), head);
    if (auto* answer = std::get_if<CompleteResponse>(&dispatched)) {
      co_return co_await answer_early(std::move(*answer), parser, origin);
    }
    RoutedRequest& routed = std::get<RoutedRequest>(dispatched);
    const Route& route = *routed.route;
    if (auto error = co_await read_request_body(stream_, buffer_, parser, route.body_limit,
                                                timings())) {
      co_return co_await answer_early(body_refusal(error), parser, origin);
    }
    const unsigned version = head.version();
    const bool keep_alive = head.keep_alive();
    // One watch from the handler's start to the answer's last byte: a client that leaves at any
    // point cancels what is running, and the answer follows the handler without a pause. The
    // handler and its answer run as a task of their own, so that the cancellation and whatever
    // it makes them throw stay inside that task.
    start_watch();
    auto [failure, after] = co_await asio::co_spawn(
        stream_.get_executor(),
        handle_and_answer(route.handler, make_request(parser.release(), std::move(routed), peer_),
                          version, keep_alive, origin),
        asio::bind_cancellation_slot(on_disconnect_.slot(), kAsTuple));
    if (stop_watch()) {
      co_return After::close;
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
    co_return after;
  }

  // The disconnect watch: while a request is being answered, a wait for the socket to become
  // readable. When the client closes or resets the connection, the read that follows fails and
  // the handler's task receives terminal cancellation. Bytes the client sends meanwhile (a
  // pipelined next request) are appended to buffer_, where the next request read finds them;
  // once kPipelinedLimit bytes are held the watch stops reading. It waits rather than reads at
  // once: a read would fail on most requests (the client sends nothing while it waits for its
  // answer), costing a system call each. A wait that completes after its watch stopped finds
  // another number in watch_ and does nothing.
  void start_watch() {
    client_gone_ = false;
    watch_ = ++watches_;
    wait_readable();
  }

  // Ends the watch; answers whether the client has gone.
  bool stop_watch() {
    if (watch_ != 0) {
      watch_ = 0;
      boost::system::error_code ignored;
      stream_.socket().cancel(ignored);
    }
    return client_gone_;
  }

  void wait_readable() {
    if (buffer_.size() >= kPipelinedLimit) {
      return;
    }
    stream_.socket().async_wait(
        asio::socket_base::wait_read,
        [self = shared_from_this(), watch = watch_](const boost::system::error_code& error) {
          self->on_readable(watch, error);
        });
  }

  void on_readable(std::uint64_t watch, const boost::system::error_code& wait_error) {
    if (watch != watch_) {
      return;
    }
    boost::system::error_code error = wait_error;
    std::size_t bytes = 0;
    if (!error) {
      bytes = stream_.socket().read_some(buffer_.prepare(kWatchReadSize), error);
    }
    if (error == asio::error::would_block) {
      wait_readable();
      return;
    }
    if (error) {
      // The client left, or the socket was closed (a write time-out closes it).
      client_gone_ = true;
      watch_ = 0;
      on_disconnect_.emit(asio::cancellation_type::terminal);
      return;
    }
    buffer_.commit(bytes);
    wait_readable();
  }

  asio::awaitable<After> handle_and_answer(const Handler& handler, HttpRequest request,
                                           unsigned version, bool keep_alive,
                                           const std::optional<std::string>& origin) {
    Response response = co_await invoke_handler(handler, std::move(request));
    const After after = co_await answer(std::move(response), version, keep_alive, origin);
    co_return after;
  }

  // Answers a request that ends before its handler; its body may be unread.
  asio::awaitable<After> answer_early(CompleteResponse response, const RequestParser& parser,
                                      const std::optional<std::string>& origin) {
    const bool complete = parser.is_done();
    const auto& head = parser.get();
    context_->cors.decorate(response.headers, origin);
    const bool keep_alive = complete && head.keep_alive();
    if (!co_await write_complete_response(stream_, std::move(response), head.version(),
                                          keep_alive, timings().write_timeout)) {
      co_return After::close;
    }
    co_return complete ? (keep_alive ? After::next_request : After::close)
                       : After::drain_and_close;
  }

  asio::awaitable<After> answer(Response response, unsigned version, bool keep_alive,
                                const std::optional<std::string>& origin) {
    if (auto* stream = std::get_if<StreamingResponse>(&response)) {
      co_return co_await answer_stream(std::move(*stream), version, keep_alive, origin);
    }
    auto& complete = std::get<CompleteResponse>(response);
    context_->cors.decorate(complete.headers, origin);
    const bool written = co_await write_complete_response(stream_, std::move(complete), version,
                                                          keep_alive, timings().write_timeout);
    co_return written && keep_alive ? After::next_request : After::close;
  }

  asio::awaitable<After> answer_stream(StreamingResponse response, unsigned version,
                                       bool keep_alive, const std::optional<std::string>& origin) {
    context_->cors.decorate(response.headers, origin);
    if (!co_await write_stream_head(stream_, response.status, std::move(response.headers),
                                    version, keep_alive, timings().write_timeout)) {
      co_return After::close;
    }
    SocketChunkWriter writer(stream_, timings().write_timeout);
    if (co_await run_producer(response, writer) != StreamEnd::complete) {
      co_return After::close;
    }
    const bool ended = co_await write_stream_end(stream_, timings().write_timeout);
    co_return ended && keep_alive ? After::next_request : After::close;
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;   // bytes read ahead of the current request's parser
  std::optional<RequestParser> parser_;             // the current request's
  asio::ip::tcp::endpoint peer_;                    // set once, when the session starts
  std::shared_ptr<const ServerContext> context_;    // shared by all connections, constant
  // The disconnect watch (start_watch):
  std::uint64_t watches_ = 0;                // watches started so far
  std::uint64_t watch_ = 0;                  // the running watch's number; 0 while none runs
  bool client_gone_ = false;                 // the running or last watch saw the client leave
  asio::cancellation_signal on_disconnect_;  // cancels the handler's task
};

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<const ServerContext> context) {
  const auto session = std::make_shared<Session>(std::move(socket), std::move(context));
  co_await session->run();
}

}  // namespace vellumo::api

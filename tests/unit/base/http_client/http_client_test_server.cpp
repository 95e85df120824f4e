/*
 * Implements the test server: one thread runs an io_context on which an accept loop starts a
 * coroutine per connection. Each session reads a request, records it, picks the answer by its
 * target and repeats until `serve_one` says the connection is done. Sessions interleave only at
 * their `co_await` points and need no locks among themselves. What the test's thread also touches
 * goes through atomics or, for the recorded requests, `seen_mutex_`.
 */
#include "http_client_test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

#include "base/http_client/http_client_field_name.h"

namespace vellumo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

namespace {

// Awaited operations give their error code as the first tuple element instead of throwing, so a
// client that disconnects is an ordinary branch in the coroutines below.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kRedirectPrefix = "/redirect?to=";
constexpr std::string_view kHangUpPath = "/json-then-hang-up";
constexpr const char* kStreamChunks[] = {"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"};

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(kAsTuple);
}

SeenRequest seen_from(const Request& request) {
  SeenRequest seen{std::string(request.method_string()), std::string(request.target()), {},
                   request.body()};
  for (const auto& field : request) {
    seen.headers.push_back(
        HttpHeader{std::string(field.name_string()), std::string(field.value())});
  }
  return seen;
}

}  // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const HttpHeader& field : headers) {
    if (same_field_name(field.name, name)) {
      return field.value;
    }
  }
  return std::nullopt;
}

// Keeps the Boost types out of the header. As a nested type it may update the server's private
// counters directly.
struct HttpTestServer::Impl {
  explicit Impl(HttpTestServer& owner)
      : server(owner), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(kAsTuple);
      if (error) {
        co_return;
      }
      ++server.accepted_;
      // Detached, so the loop goes back to accepting at once and a slow or silent session holds up
      // no other connection.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Lives as long as the connection: a read may take in bytes beyond the current request, and
    // the next `serve_one` must find them here.
    beast::flat_buffer buffer;
    while (co_await serve_one(stream, buffer)) {
    }
    ++server.ended_;
  }

  // Reads and answers one request; false when the connection is done.
  asio::awaitable<bool> serve_one(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
    http::request_parser<http::string_body> parser;
    // Beast's default limit for request bodies is 1 MiB, which the 2 MiB POST of the client tests
    // would exceed.
    parser.body_limit(16 * 1024 * 1024);
    auto [error, read] = co_await http::async_read(stream, buffer, parser, kAsTuple);
    if (error) {
      co_return false;
    }
    const Request request = parser.release();
    {
      // Recorded before any answer is written, so a client that has its answer can count on
      // finding the request in `requests()`. The lock ends with this block and is not held across
      // a `co_await`.
      std::lock_guard lock(server.seen_mutex_);
      server.seen_.push_back(seen_from(request));
    }
    const std::string_view target = request.target();
    if (target == "/stream") {
      co_return co_await send_chunks(stream, request, /*endless=*/false);
    }
    if (target == "/endless") {
      co_return co_await send_chunks(stream, request, /*endless=*/true);
    }
    if (target == "/large") {
      co_return co_await send_large(stream, request);
    }
    if (target == "/silent") {
      // The pending read is how the server notices the client's close; a plain wait would not end
      // with the connection.
      http::request<http::string_body> never;
      co_await http::async_read(stream, buffer, never, kAsTuple);  // ends when the client leaves
      co_return false;
    }
    if (target == kHangUpPath) {
      co_await send_whole(stream, json_answer(request));
      co_return false;
    }
    co_return co_await send_whole(stream, simple_answer(request));
  }

  static http::response<http::string_body> json_answer(const Request& request) {
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, "application/json");
    response.set("X-Test-One", "first");
    response.set("X-Test-Two", "second");
    response.body() = R"({"ok":true})";
    response.keep_alive(request.keep_alive());
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    response.prepare_payload();
    return response;
  }

  static http::response<http::string_body> simple_answer(const Request& request) {
    const std::string_view target = request.target();
    if (target == "/json") {
      return json_answer(request);
    }
    // Starts as an empty 404, which is what remains when no branch below matches. Where no reason
    // is set, Beast writes the standard phrase for the status.
    http::response<http::string_body> response{http::status::not_found, request.version()};
    if (target == "/status/503") {
      response.result(http::status::service_unavailable);
      response.body() = "busy";
    } else if (target == "/loading") {
      response.result(http::status::service_unavailable);
      response.reason("Loading model");
      response.body() = "loading";
    } else if (target.starts_with(kRedirectPrefix)) {
      response.result(http::status::found);
      response.set(http::field::location, target.substr(kRedirectPrefix.size()));
    }
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
  }

  static asio::awaitable<bool> send_whole(beast::tcp_stream& stream,
                                          http::response<http::string_body> response) {
    auto [error, written] = co_await http::async_write(stream, response, kAsTuple);
    // The result tells the session whether to read another request on this connection.
    co_return !error && response.keep_alive();
  }

  asio::awaitable<bool> send_chunks(beast::tcp_stream& stream, const Request& request,
                                    bool endless) {
    // The empty body lets the serializer write just the head; the chunks are then framed and sent
    // by hand, each at its own time.
    http::response<http::empty_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, "text/event-stream");
    response.chunked(true);
    http::response_serializer<http::empty_body> serializer{response};
    if (auto [error, written] = co_await http::async_write_header(stream, serializer, kAsTuple);
        error) {
      co_return false;
    }
    for (int sent = 0; endless || sent < static_cast<int>(std::size(kStreamChunks)); ++sent) {
      // Chunk index `sent` needs `sent + 1` releases: index 1 waits while the total is 0 or 1 and
      // goes out at 2. The count is polled because `release_chunks` only changes an atomic from
      // another thread and wakes nobody.
      while (!endless && server.released_chunks_.load() <= sent) {
        co_await pause(std::chrono::milliseconds(5));
      }
      if (endless) {
        co_await pause(std::chrono::milliseconds(20));
      }
      const std::string_view chunk = endless ? "tick\n" : kStreamChunks[sent];
      auto [error, written] =
          co_await asio::async_write(stream, http::make_chunk(asio::buffer(chunk)), kAsTuple);
      if (error) {
        co_return false;
      }
    }
    // The zero-length chunk ends the body; without it the client would go on waiting for more.
    auto [error, written] = co_await asio::async_write(stream, http::make_chunk_last(), kAsTuple);
    co_return !error;
  }

  asio::awaitable<bool> send_large(beast::tcp_stream& stream, const Request& request) {
    http::response<http::empty_body> response{http::status::ok, request.version()};
    response.content_length(kLargeBodyBytes);
    http::response_serializer<http::empty_body> serializer{response};
    if (auto [error, written] = co_await http::async_write_header(stream, serializer, kAsTuple);
        error) {
      co_return false;
    }
    const std::string piece(1024 * 1024, 'x');
    // 64 pieces of 1 MiB make exactly the announced Content-Length. `kLargeBodyBytes` must stay a
    // multiple of the piece size, or the last piece would run past it.
    for (std::uint64_t sent = 0; sent < kLargeBodyBytes; sent += piece.size()) {
      auto [error, written] = co_await asio::async_write(stream, asio::buffer(piece), kAsTuple);
      if (error) {
        co_return false;
      }
      // Added once a whole piece is written, so the counter moves in steps of 1 MiB and stands
      // still while the client is not reading.
      server.large_sent_ += written;
    }
    co_return request.keep_alive();
  }

  HttpTestServer& server;
  // Declared before `acceptor`, which is constructed from it and has to be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor;
};

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>(*this)) {
  port_ = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, since `run()` returns at once when there is no work. The
  // acceptor already listens, so earlier connections wait in its backlog.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  thread_ = std::thread([this] { impl_->io.run(); });
}

// Sessions still running are dropped with the io_context; they touch nothing of the server
// when destroyed.
HttpTestServer::~HttpTestServer() {
  // The join must follow the stop, because the pending accept would otherwise keep `run()` going.
  // After it, no session runs while the members are destroyed.
  impl_->io.stop();
  thread_.join();
}

std::string HttpTestServer::url(std::string_view path, std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<SeenRequest> HttpTestServer::requests() const {
  // The copy is made under the lock, as the server's thread may be appending.
  std::lock_guard lock(seen_mutex_);
  return seen_;
}

}  // namespace vellumo::testing

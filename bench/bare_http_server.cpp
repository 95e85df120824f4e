#include "bare_http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace vellumo::bench {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t kBodyChunk = 64 * 1024;

// What the answer to a request takes from it.
struct RequestFacts {
  unsigned version = 11;
  bool keep_alive = false;
};

// Reads one request whole, dropping its body chunk by chunk as it arrives, whatever its size.
// None when the connection failed or closed.
asio::awaitable<std::optional<RequestFacts>> read_dropping_body(beast::tcp_stream& stream,
                                                                beast::flat_buffer& buffer) {
  http::request_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  if (auto [error, read] = co_await http::async_read_header(stream, buffer, parser, kAsTuple);
      error) {
    co_return std::nullopt;
  }
  auto chunk = std::make_unique<char[]>(kBodyChunk);
  while (!parser.is_done()) {
    parser.get().body().data = chunk.get();
    parser.get().body().size = kBodyChunk;
    auto [error, read] = co_await http::async_read(stream, buffer, parser, kAsTuple);
    if (error && error != http::error::need_buffer) {
      co_return std::nullopt;
    }
  }
  co_return RequestFacts{parser.get().version(), parser.get().keep_alive()};
}

// Serves one connection until the client closes it or asks for no keep-alive.
asio::awaitable<void> serve(tcp::socket socket, std::string_view body) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    const auto request = co_await read_dropping_body(stream, buffer);
    if (!request) {
      co_return;
    }
    http::response<http::string_body> response{http::status::ok, request->version};
    response.set(http::field::content_type, "application/json");
    response.body() = body;
    response.keep_alive(request->keep_alive);
    response.prepare_payload();
    if (auto [error, written] = co_await http::async_write(stream, response, kAsTuple);
        error || !response.keep_alive()) {
      co_return;
    }
  }
}

// Each connection on a strand of its own, as the application's API runs them.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::string_view body) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kAsTuple);
    if (error) {
      co_return;
    }
    // The application's API turns Nagle's algorithm off on its connections as well.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(asio::make_strand(acceptor.get_executor()), serve(std::move(socket), body),
                   asio::detached);
  }
}

}  // namespace

BareHttpServer::BareHttpServer(std::string body, unsigned threads)
    : body_(std::move(body)),
      acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
      port_(acceptor_.local_endpoint().port()) {
  asio::co_spawn(io_, accept_loop(acceptor_, body_), asio::detached);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

BareHttpServer::~BareHttpServer() {
  io_.stop();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

}  // namespace vellumo::bench

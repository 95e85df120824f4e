/*
 * Relays loopback TCP connections to a local port, keeps a copy of the bytes of each direction,
 * and parses those copies into HTTP exchanges only when asked. The accept loop spawns one
 * coroutine per connection, and that coroutine runs two pumps, one per direction. All network work
 * stays on one io thread, while the copies are shared with the threads that ask for exchanges, so
 * mu_ is held around each access to their content.
 */
#include "recording_tcp_relay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>

#include <string_view>
#include <utility>
#include <vector>

namespace vellumo::chat::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes co_await return the error code as the first tuple element instead of throwing, so a closed
// connection ends a coroutine through a plain co_return.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// The complete HTTP messages at the start of `raw`, one after the other; an incomplete last
// message is left out.
template <bool IsRequest>
std::vector<http::message<IsRequest, http::string_body>> complete_messages(std::string_view raw) {
  std::vector<http::message<IsRequest, http::string_body>> messages;
  while (!raw.empty()) {
    http::parser<IsRequest, http::string_body> parser;
    parser.eager(true);
    // Lifts Beast's default body limit, which would turn a long recorded body into a parse error
    // and cut the result short.
    parser.body_limit(boost::none);
    std::size_t used = 0;
    while (!parser.is_done()) {
      boost::beast::error_code error;
      const std::size_t parsed =
          parser.put(asio::buffer(raw.data() + used, raw.size() - used), error);
      // A message cut off by the end of the record ends up here. The test for zero also keeps the
      // loop from spinning when the parser takes nothing.
      if (error || parsed == 0) {
        return messages;
      }
      used += parsed;
    }
    messages.push_back(parser.release());
    // The rest belongs to the next message on the same connection: if the first takes 120 of 300
    // bytes, the next round parses the remaining 180.
    raw.remove_prefix(used);
  }
  return messages;
}

}  // namespace

RecordingTcpRelay::RecordingTcpRelay(std::uint16_t target_port)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
      target_port_(target_port),
      port_(acceptor_.local_endpoint().port()) {
  // Queued before the thread starts, because run() returns as soon as it has no work; the pending
  // accept keeps it going.
  asio::co_spawn(io_, accept_connections(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

RecordingTcpRelay::~RecordingTcpRelay() {
  io_.stop();
  // Must finish before the members are destroyed, since the io thread uses the acceptor, the mutex
  // and the records.
  thread_.join();
}

std::vector<RelayedExchange> RecordingTcpRelay::exchanges() const {
  const std::lock_guard lock(mu_);
  std::vector<RelayedExchange> exchanges;
  for (const auto& traffic : connections_) {
    auto requests = complete_messages<true>(traffic->to_server);
    auto replies = complete_messages<false>(traffic->to_client);
    // Pairs by position, so two requests with one finished reply give one exchange.
    for (std::size_t i = 0; i < requests.size() && i < replies.size(); ++i) {
      exchanges.push_back({std::move(requests[i]), std::move(replies[i])});
    }
  }
  return exchanges;
}

asio::awaitable<void> RecordingTcpRelay::accept_connections() {
  for (;;) {
    auto [error, client] = co_await acceptor_.async_accept(kAsTuple);
    if (error) {
      co_return;
    }
    // Shared with connections_, so the record can still be read after the connection has closed.
    auto traffic = std::make_shared<Traffic>();
    {
      const std::lock_guard lock(mu_);
      connections_.push_back(traffic);
    }
    asio::co_spawn(io_, relay(std::move(client), std::move(traffic)), asio::detached);
  }
}

asio::awaitable<void> RecordingTcpRelay::relay(tcp::socket client,
                                               std::shared_ptr<Traffic> traffic) {
  tcp::socket server(io_);
  const tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), target_port_);
  auto [error] = co_await server.async_connect(target, kAsTuple);
  if (error) {
    co_return;
  }
  // Whichever direction ends first cancels the other; both sockets close with this frame.
  co_await (pump(client, server, traffic->to_server) ||
            pump(server, client, traffic->to_client));
}

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this coroutine's frame
// (its awaitable_frame_base operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> RecordingTcpRelay::pump(tcp::socket& from, tcp::socket& to,
                                              std::string& record) {
  // On the heap: a 16 KiB array in the frame trips GCC 12's false mismatched-new-delete
  // warning on Asio's frame allocation.
  std::vector<char> buffer(16384);
  for (;;) {
    auto [read_error, bytes] = co_await from.async_read_some(asio::buffer(buffer), kAsTuple);
    if (read_error) {
      co_return;
    }
    {
      // Released before the write suspends: the other pump runs on this same thread and would
      // otherwise lock the mutex a second time.
      const std::lock_guard lock(mu_);
      record.append(buffer.data(), bytes);
    }
    auto [write_error, written] =
        co_await asio::async_write(to, asio::buffer(buffer.data(), bytes), kAsTuple);
    if (write_error) {
      co_return;
    }
  }
}
#pragma GCC diagnostic pop

}  // namespace vellumo::chat::testing

#include "api/disconnect_watch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>

namespace vellumo::gateway {

namespace asio = boost::asio;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kPipelinedLimit = 64 * 1024;

}  // namespace

asio::awaitable<void> wait_for_disconnect(asio::ip::tcp::socket& socket,
                                          boost::beast::flat_buffer& buffer) {
  // The watch waits for the socket to become readable, then reads what is there without
  // waiting: a read started at once would fail on most requests (the client sends nothing
  // while it waits for its answer), costing a system call each.
  while (buffer.size() < kPipelinedLimit) {
    auto [wait_error] = co_await socket.async_wait(asio::socket_base::wait_read, kAsTuple);
    if (wait_error) {
      co_return;
    }
    boost::system::error_code error;
    const std::size_t bytes = socket.read_some(buffer.prepare(kReadSize), error);
    if (error == asio::error::would_block) {
      continue;
    }
    if (error) {
      co_return;
    }
    buffer.commit(bytes);
  }
  asio::steady_timer until_cancelled(socket.get_executor(),
                                     asio::steady_timer::time_point::max());
  co_await until_cancelled.async_wait(kAsTuple);
}

}  // namespace vellumo::gateway

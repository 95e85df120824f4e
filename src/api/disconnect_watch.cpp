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
  while (buffer.size() < kPipelinedLimit) {
    auto [error, bytes] = co_await socket.async_read_some(buffer.prepare(kReadSize), kAsTuple);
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

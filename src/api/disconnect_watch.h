#pragma once
// Noticing that a client has gone while its request is being answered. The server races the
// handler and the writing of its answer against wait_for_disconnect with `||`: when the client
// closes or resets the connection, the watch completes and whatever of the two is running
// receives terminal cancellation.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace vellumo::gateway {

// Completes when reading from `socket` fails: the peer closed or reset the connection, or the
// socket was closed (a write time-out closes it). Bytes the client sends meanwhile (a pipelined
// next request) are appended to `buffer`, where the next request read finds them; once 64 KiB
// are held it stops reading and completes only when cancelled.
// REQUIRES: `socket` is in non-blocking mode; nothing else reads from it or touches `buffer`
// until the watch completes.
boost::asio::awaitable<void> wait_for_disconnect(boost::asio::ip::tcp::socket& socket,
                                                 boost::beast::flat_buffer& buffer);

}  // namespace vellumo::gateway

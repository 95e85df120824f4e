/*
 * Sets the exclusive-use option with a direct Winsock call on the acceptor's native handle, and
 * returns Winsock's last error as an error_code on failure.
 */
#include "api/listener_options.h"

#include <boost/asio/error.hpp>

#include <winsock2.h>

namespace vellumo::api {

boost::system::error_code set_listener_options(boost::asio::ip::tcp::acceptor& acceptor) {
  const BOOL exclusive = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) == SOCKET_ERROR) {
    return {::WSAGetLastError(), boost::asio::error::get_system_category()};
  }
  return {};
}

}  // namespace vellumo::api

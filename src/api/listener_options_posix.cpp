/*
 * Sets the address reuse option through Asio's error_code overload, so a failure is returned
 * instead of thrown.
 */
#include "api/listener_options.h"

#include <boost/asio/socket_base.hpp>

namespace vellumo::api {

boost::system::error_code set_listener_options(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code error;
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
  return error;
}

}  // namespace vellumo::api

#pragma once
// Socket options of the API listener, set after it is opened and before it binds: the bind is
// refused while another socket listens on the port (so the "cannot bind" path is real on every
// OS), yet a restarted application can bind again at once.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace vellumo::api {

// POSIX: SO_REUSEADDR (binding over connections still in TIME_WAIT; a live listener still
// refuses the bind). Windows: SO_EXCLUSIVEADDRUSE (no other socket may bind the port, not even
// with SO_REUSEADDR). The OS error when the option cannot be set.
boost::system::error_code set_listener_options(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace vellumo::api

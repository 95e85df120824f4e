/*
 * Binds a loopback listener to port 0 so that the system picks a free port, and holds it open
 * until the caller is ready to hand the number over.
 */
#include "decision/port_reservation.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vellumo::decision {

struct PortReservation::Listener {
  boost::asio::io_context context;
  // Declared after the context because the acceptor needs it built first and destroyed last.
  boost::asio::ip::tcp::acceptor acceptor{context};
};

PortReservation::PortReservation(std::unique_ptr<Listener> listener, std::uint16_t port)
    : listener_(std::move(listener)), port_(port) {}
// Defaulted here, where Listener is complete, as the deleter of unique_ptr requires.
PortReservation::PortReservation(PortReservation&&) noexcept = default;
PortReservation& PortReservation::operator=(PortReservation&&) noexcept = default;
PortReservation::~PortReservation() = default;

Result<PortReservation> PortReservation::reserve() {
  auto listener = std::make_unique<Listener>();
  const boost::asio::ip::tcp::endpoint any_port(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
  boost::system::error_code error;
  listener->acceptor.open(any_port.protocol(), error);
  if (!error) listener->acceptor.bind(any_port, error);
  if (!error) listener->acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  boost::asio::ip::tcp::endpoint bound;
  if (!error) bound = listener->acceptor.local_endpoint(error);
  if (error) {
    return fail(error.message());
  }
  return PortReservation(std::move(listener), bound.port());
}

// port_ keeps its number, so port() still answers afterwards, and a second call does nothing.
void PortReservation::release() { listener_.reset(); }

}  // namespace vellumo::decision

/*
 * Supplies the server side of TLS tests with its credentials and its port, as two independent
 * steps.
 */
#include "fakes/tls_test_server.h"

#include <fstream>

#include <boost/asio/buffer.hpp>

#include "fakes/test_certificates.h"

namespace vellumo::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void use_new_test_certificate(asio::ssl::context& context, const std::filesystem::path& ca_file) {
  const TestCertificates certificates = make_test_certificates();
  // The temporary stream is closed at the end of this statement, so a client can read the file
  // once the function returns.
  std::ofstream(ca_file, std::ios::binary) << certificates.ca_certificate;
  context.use_certificate_chain(asio::buffer(certificates.server_certificate));
  context.use_private_key(asio::buffer(certificates.server_key), asio::ssl::context::pem);
}

std::uint16_t listen_on_free_loopback_port(tcp::acceptor& acceptor) {
  // Port 0 lets the system choose; the real number exists only after bind, so it is read back from
  // the acceptor.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor.open(endpoint.protocol());
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  return acceptor.local_endpoint().port();
}

}  // namespace vellumo::testing

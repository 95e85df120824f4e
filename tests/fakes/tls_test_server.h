#pragma once
// What the HTTPS test doubles share: a server context holding a fresh test certificate, and a
// listener on a free port of 127.0.0.1.
#include <cstdint>
#include <filesystem>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace vellumo::testing {

// Makes a new authority and server certificate (make_test_certificates), gives `context` the
// server's chain and key, and writes the authority's certificate to `ca_file` for the client.
void use_new_test_certificate(boost::asio::ssl::context& context,
                              const std::filesystem::path& ca_file);

// Opens `acceptor` on an ephemeral port of 127.0.0.1 and answers the port; throws
// boost::system::system_error when it cannot listen.
std::uint16_t listen_on_free_loopback_port(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace vellumo::testing

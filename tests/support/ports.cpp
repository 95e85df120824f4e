/*
 * Lets the system choose a port by binding a TCP socket to port 0, then reads the number back and
 * closes the socket. Nothing reserves the port afterwards, so a caller should bind it soon.
 */
#include "support/ports.h"

#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vellumo::testing {

std::uint16_t ephemeral_loopback_port() {
#ifdef _WIN32
  // The static initialiser runs once per process, so later calls do not start Winsock again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
  using socket_t = SOCKET;
  auto close_socket = [](socket_t s) { closesocket(s); };
  using socklen = int;
#else
  using socket_t = int;
  auto close_socket = [](socket_t s) { ::close(s); };
  using socklen = socklen_t;
#endif
  socket_t s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close_socket(s);
    throw std::runtime_error("cannot bind an ephemeral port");
  }
  // bind leaves port 0 in addr; getsockname fills in the chosen one and needs the socket still
  // open.
  socklen len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close_socket(s);
  return ntohs(addr.sin_port);
}

}  // namespace vellumo::testing

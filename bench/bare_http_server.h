#pragma once
// A plain Boost.Beast server that answers every request with one fixed JSON body and does
// nothing else: request bodies of any size are dropped as they arrive. The baseline of the
// health bench, on as many io threads as the application's API (the ratio of the API's rate to
// this server's is what the application's own work costs), and the large-body bench's engine
// that answers at once while it takes in huge bodies.
//
// Thread model: the server runs on threads of its own; construction and destruction happen on
// the caller's thread.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vellumo::bench {

class BareHttpServer {
 public:
  // Listens on 127.0.0.1 at an ephemeral port and answers every request 200 with `body` as
  // "application/json" once its body has arrived, keeping the connection when the request
  // does. REQUIRES: threads > 0.
  BareHttpServer(std::string body, unsigned threads);
  // Stops answering and joins the threads; connections still open are dropped.
  ~BareHttpServer();
  BareHttpServer(const BareHttpServer&) = delete;
  BareHttpServer& operator=(const BareHttpServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  // Constant after construction (read by the sessions on every thread):
  const std::string body_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace vellumo::bench

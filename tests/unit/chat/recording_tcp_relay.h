#pragma once
// RecordingTcpRelay: a loopback TCP relay in front of a local server (the test engine) that
// keeps every byte passed each way, so that a test can compare what reached its own client
// with what the server really sent, byte for byte.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unit/api/test_http_client.h"

namespace vellumo::chat::testing {

// One request and the answer to it as they crossed the relay, transfer coding removed.
struct RelayedExchange {
  api::testing::Request request;
  api::testing::Reply reply;
};

// Listens on an ephemeral loopback port and relays each connection to 127.0.0.1:target_port
// on an io thread of its own. A side that closes or fails closes the other side. Bytes are
// recorded before they are passed on, so whatever a client has read is already recorded.
class RecordingTcpRelay {
 public:
  explicit RecordingTcpRelay(std::uint16_t target_port);
  // Stops relaying (every connection is closed) and joins the io thread.
  ~RecordingTcpRelay();
  RecordingTcpRelay(const RecordingTcpRelay&) = delete;
  RecordingTcpRelay& operator=(const RecordingTcpRelay&) = delete;

  std::uint16_t port() const { return port_; }

  // The exchanges completed so far: connection by connection in the order they were
  // accepted, each connection's in order. A request whose answer has not passed whole yet is
  // left out. Any thread.
  std::vector<RelayedExchange> exchanges() const;

 private:
  // The bytes of one connection, as they passed.
  struct Traffic {
    std::string to_server;
    std::string to_client;
  };

  boost::asio::awaitable<void> accept_connections();
  boost::asio::awaitable<void> relay(boost::asio::ip::tcp::socket client,
                                     std::shared_ptr<Traffic> traffic);
  boost::asio::awaitable<void> pump(boost::asio::ip::tcp::socket& from,
                                    boost::asio::ip::tcp::socket& to, std::string& record);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Traffic>> connections_;  // guarded by mu_, as is their content
  std::thread thread_;
};

}  // namespace vellumo::chat::testing

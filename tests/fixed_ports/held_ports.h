#pragma once
// HeldPorts: listeners on the engine's port range for the life of a test, so that port choice
// meets a range that is (almost) full.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <set>
#include <vector>

namespace vellumo::testing {

class HeldPorts {
 public:
  // Listens on 127.0.0.1 on every port of 11436..=11455 except `free_ports`. A port that
  // cannot be bound is already held by someone else, which serves the test as well.
  explicit HeldPorts(const std::set<std::uint16_t>& free_ports);

 private:
  boost::asio::io_context context_;
  std::vector<boost::asio::ip::tcp::acceptor> listeners_;
};

}  // namespace vellumo::testing

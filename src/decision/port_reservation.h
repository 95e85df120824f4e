#pragma once
// A free loopback port, found by listening on 127.0.0.1 port 0 and held until released.
#include <cstdint>
#include <memory>

#include "base/error.h"

namespace vellumo::decision {

class PortReservation {
 public:
  // Opens the listener. Error: the system's text.
  static Result<PortReservation> reserve();

  PortReservation(PortReservation&&) noexcept;
  PortReservation& operator=(PortReservation&&) noexcept;
  ~PortReservation();

  std::uint16_t port() const { return port_; }
  // Closes the listener, so the port is free for the process that is to use it.
  void release();

 private:
  struct Listener;
  PortReservation(std::unique_ptr<Listener> listener, std::uint16_t port);

  std::unique_ptr<Listener> listener_;
  std::uint16_t port_ = 0;
};

}  // namespace vellumo::decision

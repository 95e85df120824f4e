#pragma once
// EnginePortCell: the engine port of RuntimeState behind its read-write lock.
#include <cstdint>

#include "base/error.h"
#include "base/guarded.h"

namespace vellumo::core {

// The lock reports its poisoned state with one text for reading ("Runtime port lock failed")
// and another for writing ("Runtime port state lock failed"). Thread-safe.
class EnginePortCell {
 public:
  explicit EnginePortCell(std::uint16_t port) : port_("Runtime port lock failed", port) {}

  // The port, or "Runtime port lock failed".
  Result<std::uint16_t> read() const { return port_.get(); }

  // Replaces the port, or fails with "Runtime port state lock failed".
  Result<void> write(std::uint16_t port) {
    if (auto written = port_.set(port); !written) {
      return fail("Runtime port state lock failed");
    }
    return {};
  }

  // Test hook: every later read and write fails as after a crashed holder.
  void poison_for_testing() { port_.poison_for_testing(); }

 private:
  SharedGuarded<std::uint16_t> port_;
};

}  // namespace vellumo::core

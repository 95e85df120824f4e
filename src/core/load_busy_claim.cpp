/*
 * Guards one exclusive slot with an atomic flag, raised by a successful claim and lowered by its
 * destructor.
 */
#include "core/load_busy_claim.h"

#include <utility>

namespace vellumo::core {

std::optional<LoadBusyClaim> LoadBusyClaim::try_claim(std::atomic<std::uint8_t>& flag) {
  std::uint8_t expected = 0;
  if (!flag.compare_exchange_strong(expected, 1)) {
    return std::nullopt;
  }
  return LoadBusyClaim(flag);
}

// Emptying the source keeps its destructor from clearing the flag early.
LoadBusyClaim::LoadBusyClaim(LoadBusyClaim&& other) noexcept
    : flag_(std::exchange(other.flag_, nullptr)) {}

LoadBusyClaim::~LoadBusyClaim() {
  if (flag_ != nullptr) {
    flag_->store(0);
  }
}

}  // namespace vellumo::core

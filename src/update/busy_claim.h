#pragma once
// The one exclusion between update checks and installs: the state's `busy` byte.
#include <cstdint>
#include <optional>

#include "core/app_update_state.h"

namespace vellumo::update {

// What holds `busy`.
enum class BusyHolder : std::uint8_t { check = 1, install = 2 };

// Holds `busy` of an update state until it is destroyed, which stores 0 again. Move-only.
class BusyClaim {
 public:
  // Takes `busy` by compare-and-swap from 0 to `holder`; none when it is taken. Never waits.
  // REQUIRES: `state` outlives the claim.
  static std::optional<BusyClaim> take(core::AppUpdateState& state, BusyHolder holder) {
    std::uint8_t expected = 0;
    if (!state.busy.compare_exchange_strong(expected, static_cast<std::uint8_t>(holder))) {
      return std::nullopt;
    }
    return BusyClaim(state);
  }

  BusyClaim(BusyClaim&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  BusyClaim& operator=(BusyClaim&&) = delete;
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  ~BusyClaim() {
    if (state_ != nullptr) state_->busy.store(0);
  }

 private:
  explicit BusyClaim(core::AppUpdateState& state) : state_(&state) {}

  core::AppUpdateState* state_;
};

}  // namespace vellumo::update

#pragma once
// LoadBusyClaim: ownership of the one model load or unload that may run at a time.
#include <atomic>
#include <cstdint>
#include <optional>

namespace vellumo::core {

// Holds the `load_busy` flag of RuntimeState set and clears it when destroyed, on every path
// (return, error, exception, cancellation of the task that holds it). Move-only.
class LoadBusyClaim {
 public:
  // Sets `flag` from 0 to 1 in one compare-and-swap and answers the claim; none when the flag
  // was already set (another load or unload owns it). Thread-safe.
  // REQUIRES: `flag` outlives the claim.
  static std::optional<LoadBusyClaim> try_claim(std::atomic<std::uint8_t>& flag);

  LoadBusyClaim(LoadBusyClaim&& other) noexcept;
  LoadBusyClaim& operator=(LoadBusyClaim&&) = delete;
  LoadBusyClaim(const LoadBusyClaim&) = delete;
  LoadBusyClaim& operator=(const LoadBusyClaim&) = delete;
  ~LoadBusyClaim();

 private:
  explicit LoadBusyClaim(std::atomic<std::uint8_t>& flag) : flag_(&flag) {}
  std::atomic<std::uint8_t>* flag_;  // null once moved from
};

}  // namespace vellumo::core

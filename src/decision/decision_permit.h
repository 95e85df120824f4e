#pragma once
// The one process-wide permit of a decision exchange with the provider: POST /v1/systemone, the
// cognitive router's in-process call and the engine test share it, taken without waiting.
#include <atomic>
#include <optional>

namespace vellumo::decision {

// Held from its taking until destroyed, on every way out (an exception, a dropped coroutine).
class DecisionPermit {
 public:
  // The permit, or none while another holder has it. Any thread.
  static std::optional<DecisionPermit> try_take() {
    bool expected = false;
    if (!taken().compare_exchange_strong(expected, true)) {
      return std::nullopt;
    }
    return DecisionPermit();
  }

  DecisionPermit(DecisionPermit&& other) noexcept : held_(other.held_) { other.held_ = false; }
  DecisionPermit& operator=(DecisionPermit&&) = delete;
  ~DecisionPermit() {
    if (held_) taken().store(false);
  }

 private:
  DecisionPermit() = default;
  static std::atomic<bool>& taken() {
    static std::atomic<bool> flag{false};
    return flag;
  }

  bool held_ = true;  // false once moved from
};

}  // namespace vellumo::decision

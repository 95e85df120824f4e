#pragma once
// How the decision engine has been used since the program started: calls recorded, calls
// answered, calls that sent the caller to "system2", and the time and least confidence of the
// last answered call. In memory only, zero at start, never reset or stored.
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/guarded.h"

namespace vellumo::decision {

// Counters saturate at 2^64 - 1.
struct DecisionStats {
  std::uint64_t requests = 0;
  std::uint64_t completed = 0;           // 2xx answers
  std::uint64_t fallback_hints = 0;      // non-2xx answers, and 2xx answers routed "system2_review"
  std::optional<std::uint64_t> last_ms;  // of the last 2xx answer
  std::optional<double> last_confidence;  // least "confidence" of the last 2xx answer
};

// The statistics behind their one lock, held only for each recording's or snapshot's own few
// fields. Any thread.
class DecisionStatsRecord {
 public:
  // One decision call's answer: its status, its body (null when not JSON) and how long it took.
  void record_decision_outcome(std::uint16_t status, const nlohmann::json& body,
                               std::uint64_t elapsed_ms);

  // {"completed", "fallback_hints", "last_confidence", "last_ms", "requests"}; absent values
  // null. JSON null when the lock is broken.
  nlohmann::json decision_status_snapshot();

 private:
  Guarded<DecisionStats> stats_{"Decision statistics lock failed"};
};

// The answers' "confidence" values in ascending order of the question ids; none as soon as one
// answer has no numeric "confidence".
std::optional<std::vector<double>> collect_answer_confidences(const nlohmann::json& answers);

// The statistics of this process.
DecisionStatsRecord& decision_stats();

// decision_stats() operations.
void record_decision_outcome(std::uint16_t status, const nlohmann::json& body,
                             std::uint64_t elapsed_ms);
nlohmann::json decision_status_snapshot();

}  // namespace vellumo::decision

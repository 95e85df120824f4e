#pragma once
// The cognitive router's statistics: what the router did since the program started (turns
// seen, skipped and consulted on, how the consultations ended, the last codes). Kept in memory
// only; every start of the program begins at zero. The decision status shows them under
// "cognitive_router".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/guarded.h"

namespace vellumo::decision {

// The fields of the statistics. Counters saturate at 2^64 - 1 instead of wrapping.
struct RouterStats {
  std::uint64_t seen = 0;
  std::uint64_t skipped = 0;
  std::uint64_t eligible = 0;
  std::uint64_t agent = 0;
  std::uint64_t attempted = 0;
  std::uint64_t hinted = 0;
  std::uint64_t fallback = 0;
  std::optional<std::uint64_t> last_ms;
  std::optional<std::string> last_reason;
  std::optional<std::string> last_skip;
  std::optional<std::string_view> last_kind;  // one of the constant texts of kind_of_question
  std::uint64_t shadow_attempted = 0;
  std::uint64_t shadow_high_confidence = 0;
  std::optional<std::uint64_t> shadow_last_ms;
  std::optional<std::string> shadow_last_reason;
};

// The statistics behind their one lock. Every operation takes the lock, changes the fields it
// names and releases it; none waits for anything else, so any thread or task may call them at
// any time. When an operation ever fails while holding the lock, the record is broken: later
// updates are skipped without error and router_stats_json answers null.
class RouterStatsRecord {
 public:
  // Elapsed times are measured on `clock`, which must outlive the record.
  explicit RouterStatsRecord(const Clock& clock = system_clock(), RouterStats start = {});

  // A turn the router was not consulted on: seen, skipped, last_skip = code.
  void record_router_skip(std::string_view code);
  // An applied consultation begins: seen, eligible, attempted, agent for an agent turn;
  // last_kind "workflow" for a workflow question, else "agent_tool" for an agent turn, else
  // "tool".
  void record_router_attempt(bool agent_turn, bool workflow);
  // An applied consultation ended: hinted when applied, else fallback; last_ms = the time
  // since `start`; last_reason = code.
  void record_router_outcome(bool applied, std::string_view code, Clock::MonotonicPoint start);
  // A shadow consultation begins: seen, eligible, agent, shadow_attempted.
  void record_shadow_attempt();
  // A shadow consultation ended: shadow_high_confidence when a hint was found;
  // shadow_last_reason = code; shadow_last_ms = the time since `start`.
  void record_shadow_outcome(bool high_confidence, std::string_view code,
                             Clock::MonotonicPoint start);

  // The fifteen fields under their own names, keys in ascending byte order; absent optional
  // fields are null. JSON null when the record is broken.
  nlohmann::json router_stats_json();

  // Test hook: breaks the record as a failed update would.
  void poison_for_testing() { stats_.poison_for_testing(); }

 private:
  std::uint64_t elapsed_ms_since(Clock::MonotonicPoint start) const;

  const Clock& clock_;         // constant after construction
  Guarded<RouterStats> stats_;  // the one lock of the statistics
};

// The statistics of this process, never reset.
RouterStatsRecord& router_stats();

}  // namespace vellumo::decision

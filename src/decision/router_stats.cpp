/*
 * Counts what the router did with each turn and keeps the latest outcome, for a JSON report. A
 * skip stands alone, while an attempt and a shadow attempt each have an outcome method that adds
 * the elapsed time. Each update runs as a whole inside stats_.with(), so its counters change
 * together. Starting from zero, seen equals skipped plus eligible, and eligible equals attempted
 * plus shadow_attempted, until a counter saturates.
 */
#include "decision/router_stats.h"

#include <chrono>
#include <utility>

#include "base/record_json.h"
#include "base/saturating.h"

namespace vellumo::decision {

namespace {

// At its maximum the counter stays there instead of wrapping to 0.
void count_one(std::uint64_t& counter) { saturating_increment(counter); }

std::string_view kind_of_question(bool agent_turn, bool workflow) {
  // `workflow` wins over `agent_turn`: a workflow question on an agent turn is "workflow", not
  // "agent_tool".
  if (workflow) {
    return "workflow";
  }
  return agent_turn ? "agent_tool" : "tool";
}

nlohmann::json stats_json(const RouterStats& stats) {
  return nlohmann::json{{"seen", stats.seen},
                        {"skipped", stats.skipped},
                        {"eligible", stats.eligible},
                        {"agent", stats.agent},
                        {"attempted", stats.attempted},
                        {"hinted", stats.hinted},
                        {"fallback", stats.fallback},
                        {"last_ms", nullable_map_json(stats.last_ms)},
                        {"last_reason", nullable_map_json(stats.last_reason)},
                        {"last_skip", nullable_map_json(stats.last_skip)},
                        {"last_kind", nullable_map_json(stats.last_kind)},
                        {"shadow_attempted", stats.shadow_attempted},
                        {"shadow_high_confidence", stats.shadow_high_confidence},
                        {"shadow_last_ms", nullable_map_json(stats.shadow_last_ms)},
                        {"shadow_last_reason", nullable_map_json(stats.shadow_last_reason)}};
}

}  // namespace

RouterStatsRecord::RouterStatsRecord(const Clock& clock, RouterStats start)
    : clock_(clock), stats_("Router statistics lock failed", std::move(start)) {}

std::uint64_t RouterStatsRecord::elapsed_ms_since(Clock::MonotonicPoint start) const {
  return elapsed_ms(clock_, start);
}

// A broken record skips updates without error, so the results of with() are dropped.
void RouterStatsRecord::record_router_skip(std::string_view code) {
  (void)stats_.with([&](RouterStats& s) {
    count_one(s.seen);
    count_one(s.skipped);
    s.last_skip = std::string(code);
  });
}

void RouterStatsRecord::record_router_attempt(bool agent_turn, bool workflow) {
  (void)stats_.with([&](RouterStats& s) {
    count_one(s.seen);
    count_one(s.eligible);
    count_one(s.attempted);
    if (agent_turn) {
      count_one(s.agent);
    }
    s.last_kind = kind_of_question(agent_turn, workflow);
  });
}

void RouterStatsRecord::record_router_outcome(bool applied, std::string_view code,
                                              Clock::MonotonicPoint start) {
  // Read before with(), so waiting for the lock is not counted.
  const std::uint64_t elapsed = elapsed_ms_since(start);
  (void)stats_.with([&](RouterStats& s) {
    // Each outcome raises exactly one of the two.
    count_one(applied ? s.hinted : s.fallback);
    s.last_ms = elapsed;
    s.last_reason = std::string(code);
  });
}

void RouterStatsRecord::record_shadow_attempt() {
  (void)stats_.with([](RouterStats& s) {
    count_one(s.seen);
    count_one(s.eligible);
    // Counted without a test, as shadow_turn_eligibility lets only agent turns through.
    count_one(s.agent);
    count_one(s.shadow_attempted);
  });
}

void RouterStatsRecord::record_shadow_outcome(bool high_confidence, std::string_view code,
                                              Clock::MonotonicPoint start) {
  const std::uint64_t elapsed = elapsed_ms_since(start);
  (void)stats_.with([&](RouterStats& s) {
    // There is no shadow fallback counter; a low-confidence outcome shows only in its reason and
    // time.
    if (high_confidence) {
      count_one(s.shadow_high_confidence);
    }
    s.shadow_last_reason = std::string(code);
    s.shadow_last_ms = elapsed;
  });
}

nlohmann::json RouterStatsRecord::router_stats_json() {
  auto json = stats_.with([](RouterStats& s) { return stats_json(s); });
  // null stands for a record that could not be read.
  return json ? std::move(*json) : nlohmann::json(nullptr);
}

RouterStatsRecord& router_stats() {
  // Built at the first call, once even if threads race for it, and shared by all callers.
  static RouterStatsRecord stats;
  return stats;
}

}  // namespace vellumo::decision

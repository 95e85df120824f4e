// The cognitive router's statistics: counters, last codes, elapsed times and their JSON.
#include "decision/router_stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

#include "base/json_write.h"

namespace vellumo::decision {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The value at which the counters must stop, used below to start a record at its limit.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Serves both as the exact text of a fresh record and, parsed, as the baseline for each operation
// case. A new statistic must be added here in sorted key position, and again in the skip text
// below.
const char* const kFreshText =
    R"({"agent":0,"attempted":0,"eligible":0,"fallback":0,"hinted":0,"last_kind":null,)"
    R"("last_ms":null,"last_reason":null,"last_skip":null,"seen":0,"shadow_attempted":0,)"
    R"("shadow_high_confidence":0,"shadow_last_ms":null,"shadow_last_reason":null,"skipped":0})";

TEST(RouterStats, FreshRecordHasZeroCountersAndNullCodes) {
  ManualClock clock;
  RouterStatsRecord stats(clock);
  EXPECT_EQ(to_compact(stats.router_stats_json()), kFreshText);
}

TEST(RouterStats, SkipTextNamesTheCode) {
  ManualClock clock;
  RouterStatsRecord stats(clock);
  // A skip counts the turn as seen and as skipped, but not as eligible or attempted.
  stats.record_router_skip("VISION_TURN");
  EXPECT_EQ(to_compact(stats.router_stats_json()),
            R"({"agent":0,"attempted":0,"eligible":0,"fallback":0,"hinted":0,"last_kind":null,)"
            R"("last_ms":null,"last_reason":null,"last_skip":"VISION_TURN","seen":1,)"
            R"("shadow_attempted":0,"shadow_high_confidence":0,"shadow_last_ms":null,)"
            R"("shadow_last_reason":null,"skipped":1})");
}

// One operation on a fresh record. The clock is passed along so that a case can take a start time
// and then move the clock before it records the outcome.
struct OperationCase {
  const char* why;
  std::function<void(RouterStatsRecord&, ManualClock&)> act;
  json changed;  // the members that differ from a fresh record afterwards
};

TEST(RouterStats, EachOperationChangesOnlyItsFields) {
  // Seen and eligible rise when an attempt is recorded, while its outcome adds just a hint or a
  // fallback with the time and reason. A workflow attempt on an agent turn still counts under
  // agent, but last_kind says workflow and not agent_tool.
  const OperationCase cases[] = {
      {"two skips keep the last code",
       [](RouterStatsRecord& s, ManualClock&) {
         s.record_router_skip("NO_TOOLS");
         s.record_router_skip("MAIN_MODEL_LOADING");
       },
       {{"seen", 2}, {"skipped", 2}, {"last_skip", "MAIN_MODEL_LOADING"}}},
      {"plain tool attempt",
       [](RouterStatsRecord& s, ManualClock&) { s.record_router_attempt(false, false); },
       {{"seen", 1}, {"eligible", 1}, {"attempted", 1}, {"last_kind", "tool"}}},
      {"agent tool attempt",
       [](RouterStatsRecord& s, ManualClock&) { s.record_router_attempt(true, false); },
       {{"seen", 1}, {"eligible", 1}, {"attempted", 1}, {"agent", 1}, {"last_kind", "agent_tool"}}},
      {"agent workflow attempt",
       [](RouterStatsRecord& s, ManualClock&) { s.record_router_attempt(true, true); },
       {{"seen", 1}, {"eligible", 1}, {"attempted", 1}, {"agent", 1}, {"last_kind", "workflow"}}},
      {"applied outcome counts a hint and its time",
       [](RouterStatsRecord& s, ManualClock& clock) {
         const auto start = clock.monotonic_now();
         // One nanosecond short of 1235 ms, so the expected 1234 shows that elapsed time is cut
         // down and not rounded.
         clock.advance(1s + 234'999'999ns);
         s.record_router_outcome(true, "HIGH_CONFIDENCE_HINT", start);
       },
       {{"hinted", 1}, {"last_ms", 1234}, {"last_reason", "HIGH_CONFIDENCE_HINT"}}},
      {"outcome without a hint counts a fallback",
       [](RouterStatsRecord& s, ManualClock& clock) {
         s.record_router_outcome(false, "TIME_BUDGET", clock.monotonic_now());
       },
       {{"fallback", 1}, {"last_ms", 0}, {"last_reason", "TIME_BUDGET"}}},
      {"start later than now counts no time",
       [](RouterStatsRecord& s, ManualClock& clock) {
         // The start lies five seconds ahead of the clock. The negative difference has to become
         // 0, as it would turn into a huge number in an unsigned field.
         s.record_router_outcome(false, "PROVIDER_DEFERRED", clock.monotonic_now() + 5s);
       },
       {{"fallback", 1}, {"last_ms", 0}, {"last_reason", "PROVIDER_DEFERRED"}}},
      {"shadow consultation leaves the applied fields alone",
       [](RouterStatsRecord& s, ManualClock& clock) {
         const auto start = clock.monotonic_now();
         // A shadow consultation shares seen, eligible and agent with ordinary attempts but keeps
         // its own attempt counter, time and reason. Attempted, hinted, last_ms and last_reason
         // stay as they were.
         s.record_shadow_attempt();
         clock.advance(40ms);
         s.record_shadow_outcome(true, "SHADOW_HIGH_CONFIDENCE_TOOL", start);
       },
       {{"seen", 1},
        {"eligible", 1},
        {"agent", 1},
        {"shadow_attempted", 1},
        {"shadow_high_confidence", 1},
        {"shadow_last_ms", 40},
        {"shadow_last_reason", "SHADOW_HIGH_CONFIDENCE_TOOL"}}},
      {"shadow outcome without a hint",
       [](RouterStatsRecord& s, ManualClock& clock) {
         // Unlike an ordinary outcome without a hint, this one adds nothing to fallback.
         s.record_shadow_outcome(false, "SYSTEM2_REVIEW", clock.monotonic_now());
       },
       {{"shadow_last_ms", 0}, {"shadow_last_reason", "SYSTEM2_REVIEW"}}},
  };
  for (const OperationCase& c : cases) {
    // The clock comes before the record because the record reads it later, when the case has moved
    // it, so it must live longer.
    ManualClock clock;
    RouterStatsRecord stats(clock);
    c.act(stats, clock);
    json expected = json::parse(kFreshText);
    // Lays the changed members over the fresh values and compares everything, so a case also fails
    // if an operation touches a member it doesn't list.
    expected.update(c.changed);
    EXPECT_EQ(stats.router_stats_json(), expected) << c.why;
  }
}

TEST(RouterStats, CountersStopAtTheirLargestValue) {
  ManualClock clock;
  // Seen starts at the limit and skipped one below it. The first skip brings skipped to the limit
  // and the second must leave it there; plain unsigned addition would wrap both to 0.
  RouterStatsRecord stats(clock, RouterStats{.seen = kMax, .skipped = kMax - 1});
  stats.record_router_skip("NO_MESSAGES");
  stats.record_router_skip("NO_MESSAGES");
  const json after = stats.router_stats_json();
  EXPECT_EQ(after["seen"], kMax);
  EXPECT_EQ(after["skipped"], kMax);
}

TEST(RouterStats, BrokenRecordAnswersNullAndUpdatesStayQuiet) {
  ManualClock clock;
  RouterStatsRecord stats(clock);
  // After this the updates must return without throwing, and the JSON is null as a whole instead
  // of a record with doubtful numbers.
  stats.poison_for_testing();
  stats.record_router_skip("NO_TOOLS");
  stats.record_router_attempt(true, true);
  stats.record_shadow_attempt();
  EXPECT_TRUE(stats.router_stats_json().is_null());
}

// Comparing addresses shows that both calls give the same object, so callers share one set of
// counters.
TEST(RouterStats, OneRecordPerProcess) { EXPECT_EQ(&router_stats(), &router_stats()); }

}  // namespace
}  // namespace vellumo::decision

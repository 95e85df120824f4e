// The decision call statistics.
#include "decision/decision_stats.h"

#include <gtest/gtest.h>

#include "base/json_write.h"

namespace vellumo::decision {
namespace {

using nlohmann::json;

// Builds a successful reply body from a map of question id to confidence. A null confidence gives
// an answer object with no confidence member at all, which is how the table below reaches the
// incomplete-answer case.
json answered(json confidences, const char* route = "system1_advisory") {
  json answers = json::object();
  for (const auto& [id, confidence] : confidences.items()) {
    answers[id] = confidence.is_null() ? json::object() : json{{"confidence", confidence}};
  }
  return {{"answers", answers}, {"vellumo_decision", {{"route", route}}}};
}

TEST(DecisionStats, OutcomesMoveTheCountersAsATable) {
  DecisionStatsRecord stats;
  EXPECT_EQ(
      to_compact(stats.decision_status_snapshot()),
      R"({"completed":0,"fallback_hints":0,"last_confidence":null,"last_ms":null,"requests":0})");
  struct Step {
    std::uint16_t status;
    json body;
    std::uint64_t ms;
    const char* snapshot;
  };
  // The steps run against one record, so each snapshot holds the running totals and the rows can't
  // be reordered. The 400 row adds a request and a fallback hint but leaves last_confidence at
  // 0.81 and last_ms at 12 from the row before. A completed reply with one confidence missing, or
  // with a null body, still counts as completed and resets last_confidence to null.
  const std::vector<Step> steps = {
      {200, answered({{"a", 0.93}, {"b", 0.81}}), 12,
       R"({"completed":1,"fallback_hints":0,"last_confidence":0.81,"last_ms":12,"requests":1})"},
      {400, json{{"error", {{"code", "INVALID_DECISION_REQUEST"}}}}, 1,
       R"({"completed":1,"fallback_hints":1,"last_confidence":0.81,"last_ms":12,"requests":2})"},
      {200, answered({{"a", 0.95}}, "system2_review"), 7,
       R"({"completed":2,"fallback_hints":2,"last_confidence":0.95,"last_ms":7,"requests":3})"},
      {200, answered({{"a", 0.95}, {"b", nullptr}}), 8,
       R"({"completed":3,"fallback_hints":2,"last_confidence":null,"last_ms":8,"requests":4})"},
      {200, nullptr, 9,
       R"({"completed":4,"fallback_hints":2,"last_confidence":null,"last_ms":9,"requests":5})"},
  };
  for (const auto& step : steps) {
    stats.record_decision_outcome(step.status, step.body, step.ms);
    EXPECT_EQ(to_compact(stats.decision_status_snapshot()), step.snapshot);
  }
}

TEST(DecisionStats, ConfidencesComeInIdOrderOrNotAtAll) {
  // The ids are given as b, a and come back as a, b, because a json object keeps its keys sorted.
  // The integer 1 is accepted and read as 1.0.
  EXPECT_EQ(collect_answer_confidences({{"b", {{"confidence", 0.2}}}, {"a", {{"confidence", 1}}}}),
            (std::vector<double>{1.0, 0.2}));
  // One confidence that isn't a number leaves no list at all, not a shorter one.
  EXPECT_FALSE(collect_answer_confidences({{"a", {{"confidence", "high"}}}}));
}

}  // namespace
}  // namespace vellumo::decision

/*
 * Counts the outcomes of decision calls and hands them out as JSON. A recording reads the reply
 * body before it takes the lock, then changes the counters and last-call fields together under it,
 * so a snapshot never shows half a recording. The status alone decides success; the body adds only
 * the confidence and the review route.
 */
#include "decision/decision_stats.h"

#include <algorithm>
#include <vector>

#include "base/record_json.h"
#include "base/saturating.h"

namespace vellumo::decision {

namespace {

// The least confidence of a 2xx body; none when its answers do not all carry one.
std::optional<double> least_confidence(const nlohmann::json& body) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  const auto answers = body.find("answers");
  if (answers == body.end() || !answers->is_object()) {
    return std::nullopt;
  }
  const auto confidences = collect_answer_confidences(*answers);
  // The empty test is needed because min_element of an empty list gives its end, which must not be
  // dereferenced.
  if (!confidences || confidences->empty()) {
    return std::nullopt;
  }
  return *std::ranges::min_element(*confidences);
}

// A missing or mistyped part counts as not routed to review.
bool routed_to_review(const nlohmann::json& body) {
  if (!body.is_object()) {
    return false;
  }
  const auto verdict = body.find("vellumo_decision");
  if (verdict == body.end() || !verdict->is_object()) {
    return false;
  }
  const auto route = verdict->find("route");
  return route != verdict->end() && route->is_string() && *route == "system2_review";
}

}  // namespace

std::optional<std::vector<double>> collect_answer_confidences(const nlohmann::json& answers) {
  std::vector<double> confidences;
  for (const auto& [id, answer] : answers.items()) {
    // For an answer that is no object, end() only fills the variable; the same test comes first in
    // the next condition, so it is never dereferenced.
    const auto confidence = answer.is_object() ? answer.find("confidence") : answer.end();
    if (!answer.is_object() || confidence == answer.end() || !confidence->is_number()) {
      return std::nullopt;
    }
    confidences.push_back(confidence->get<double>());
  }
  return confidences;
}

void DecisionStatsRecord::record_decision_outcome(std::uint16_t status, const nlohmann::json& body,
                                                  std::uint64_t elapsed_ms) {
  const bool success = status >= 200 && status <= 299;
  const auto confidence = success ? least_confidence(body) : std::nullopt;
  const bool review = success && routed_to_review(body);
  // A broken record skips recordings without error.
  (void)stats_.with([&](DecisionStats& stats) {
    saturating_increment(stats.requests);
    // A failure leaves the last-call fields as they were. After a plain 200, a 200 routed to
    // review and a 503, requests is 3, completed 2 and fallback_hints 2, so the last two need not
    // add up to requests.
    if (!success) {
      saturating_increment(stats.fallback_hints);
      return;
    }
    saturating_increment(stats.completed);
    stats.last_ms = elapsed_ms;
    // Overwritten even when there is none, so it belongs to the same call as last_ms.
    stats.last_confidence = confidence;
    if (review) {
      saturating_increment(stats.fallback_hints);
    }
  });
}

nlohmann::json DecisionStatsRecord::decision_status_snapshot() {
  return stats_
      .with([](DecisionStats& stats) {
        return nlohmann::json{{"completed", stats.completed},
                              {"fallback_hints", stats.fallback_hints},
                              {"last_confidence", nullable_map_json(stats.last_confidence)},
                              {"last_ms", nullable_map_json(stats.last_ms)},
                              {"requests", stats.requests}};
      })
      .value_or(nlohmann::json());
}

DecisionStatsRecord& decision_stats() {
  static DecisionStatsRecord stats;
  return stats;
}

void record_decision_outcome(std::uint16_t status, const nlohmann::json& body,
                             std::uint64_t elapsed_ms) {
  decision_stats().record_decision_outcome(status, body, elapsed_ms);
}

nlohmann::json decision_status_snapshot() { return decision_stats().decision_status_snapshot(); }

}  // namespace vellumo::decision

#include "decision/cognitive_router.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>

#include "base/guarded.h"
#include "decision/abandoned_call.h"
#include "decision/decision_settings_store.h"
#include "decision/router_advice.h"
#include "decision/router_question.h"
#include "decision/router_stats.h"

namespace vellumo::decision {

namespace {

constexpr std::size_t kSimpleCatalog = 3;
constexpr std::chrono::seconds kShadowSpacing{60};

// When the last shadow consultation began; none before the first. Its own lock, never held
// with the statistics' lock nor across an await.
Guarded<std::optional<Clock::MonotonicPoint>>& last_shadow_consultation() {
  static Guarded<std::optional<Clock::MonotonicPoint>> last{"Shadow consultation lock failed"};
  return last;
}

// Takes the shadow consultation's slot at `now`: free when none began yet or the last one
// began at least 60 whole seconds before (a later start counts as no time passed). False also
// when the lock is broken.
bool take_shadow_slot(Clock::MonotonicPoint now) {
  const auto taken = last_shadow_consultation().with([now](auto& last) {
    if (last) {
      const auto elapsed = now > *last ? now - *last : Clock::MonotonicPoint::duration::zero();
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) < kShadowSpacing) {
        return false;
      }
    }
    last = now;
    return true;
  });
  return taken.value_or(false);
}

// The settings that keep the router from being asked, first match wins.
std::optional<std::string_view> settings_gate() {
  const auto settings = current_decision_settings();
  if (!settings.enabled) {
    return "DECISION_DISABLED";
  }
  if (!settings.automatic) {
    return "MANUAL_MODE";
  }
  if (!settings.auto_tool_ranking) {
    return "AUTO_ADVICE_DISABLED";
  }
  if (settings.profile == "performance") {
    return "PERFORMANCE_PRIORITY";
  }
  return std::nullopt;
}

// The settings' gate code, else the eligibility's question or skip code.
template <class Eligibility>
std::expected<RouterQuestion, std::string_view> gated_question(const nlohmann::json& body,
                                                               Eligibility eligibility) {
  if (const auto gate = settings_gate()) {
    return std::unexpected(*gate);
  }
  return eligibility(body);
}

// The same, a skip code recorded in the statistics.
template <class Eligibility>
std::expected<RouterQuestion, std::string_view> recorded_question(const nlohmann::json& body,
                                                                  Eligibility eligibility) {
  auto question = gated_question(body, eligibility);
  if (!question) {
    router_stats().record_router_skip(question.error());
  }
  return question;
}

bool is_simple_catalog(const RouterQuestion& question) {
  return !question.agent_turn && !question.workflow && question.candidates.size() <= kSimpleCatalog;
}

}  // namespace

boost::asio::awaitable<std::string_view> advise_tool_choice(nlohmann::json& body,
                                                            MainActivitySource activity,
                                                            Timing timing) {
  const auto question = recorded_question(body, build_tool_advice_question);
  if (!question) {
    co_return question.error();
  }
  if (is_simple_catalog(*question)) {
    router_stats().record_router_skip("SIMPLE_TOOL_CATALOG");
    co_return "SIMPLE_TOOL_CATALOG";
  }
  router_stats().record_router_attempt(question->agent_turn, question->workflow);
  const auto start = system_clock().monotonic_now();  // the statistics' clock
  auto advice = co_await request_router_advice(std::move(activity), *question, timing);
  co_await stop_when_abandoned();
  const bool applied = advice.hint && apply_router_hint(body, *advice.hint);
  if (advice.hint && !applied) {
    advice.code = "HINT_NOT_APPLIED";
  }
  router_stats().record_router_outcome(applied, advice.code, start);
  co_return advice.code;
}

boost::asio::awaitable<std::string_view> shadow_route_turn(const nlohmann::json& body,
                                                           MainActivitySource activity,
                                                           Timing timing, const Clock& clock) {
  const auto question = recorded_question(body, shadow_turn_eligibility);
  if (!question) {
    co_return question.error();
  }
  if (!take_shadow_slot(clock.monotonic_now())) {
    router_stats().record_router_skip("SHADOW_RATE_LIMIT");
    co_return "SHADOW_RATE_LIMIT";
  }
  router_stats().record_shadow_attempt();
  const auto start = system_clock().monotonic_now();  // the statistics' clock
  const auto advice = co_await request_router_advice(std::move(activity), *question, timing);
  co_await stop_when_abandoned();
  std::string_view code = advice.code;
  if (advice.hint) {
    code = question->workflow ? "SHADOW_HIGH_CONFIDENCE_WORKFLOW" : "SHADOW_HIGH_CONFIDENCE_TOOL";
  }
  router_stats().record_shadow_outcome(advice.hint.has_value(), code, start);
  co_return code;
}

void forget_last_shadow_consultation_for_testing() {
  (void)last_shadow_consultation().set(std::nullopt);
}

void poison_last_shadow_consultation_for_testing() {
  last_shadow_consultation().poison_for_testing();
}

}  // namespace vellumo::decision

#pragma once
// The cognitive router's entry points for the chat pipeline: once per eligible chat turn the
// pipeline asks the decision provider which tool or workflow phase fits the turn, in applied
// mode (advise_tool_choice) or shadow mode (shadow_route_turn). Neither ever fails the chat
// request; the pipeline awaits the entry point before it goes on, raced against the request's
// cancellation.
//
// Both are safe to abandon at any await: abandoned, they hold nothing (the decision permit is
// free, the provider request aborted), the attempt stays counted, no outcome is recorded and
// the body is as it was.
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/timing.h"
#include "decision/decision_routes.h"

namespace vellumo::decision {

// Applied mode: the settings' gates, the question about the turn of `body` and, unless the
// turn is a plain one with at most 3 tools ("SIMPLE_TOOL_CATALOG"), the provider's advice,
// added to `body` as one advisory sentence when the provider is confident. Answers the outcome
// code (a skip code included), recorded in the router statistics. `body` must outlive the call.
boost::asio::awaitable<std::string_view> advise_tool_choice(nlohmann::json& body,
                                                            MainActivitySource activity,
                                                            Timing timing = {});

// Shadow mode: the same consultation about an agent turn of `body`, at most one begun every 60
// seconds on `clock` ("SHADOW_RATE_LIMIT"), without changing anything. Answers the outcome
// code, recorded in the shadow statistics. `body` and `clock` must outlive the call.
boost::asio::awaitable<std::string_view> shadow_route_turn(const nlohmann::json& body,
                                                           MainActivitySource activity,
                                                           Timing timing = {},
                                                           const Clock& clock = system_clock());

// Test hooks of the process-wide time of the last shadow consultation: forget it, or break its
// lock as a failed update would.
void forget_last_shadow_consultation_for_testing();
void poison_last_shadow_consultation_for_testing();

}  // namespace vellumo::decision

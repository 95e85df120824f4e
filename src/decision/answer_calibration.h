#pragma once
// The check and routing of the provider's answers: a reply is taken only when it answers every
// question of the request consistently (probabilities that add up, a stated score that matches
// its distribution); each question is then routed to "system1_advisory" when its answer is
// confident enough to serve as advice, else to "system2_review".
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::decision {

// `reply` with "vellumo_decision" set to the verdict {"auto_execute": false,
// "calibrated_locally": false, "fallback": "system2", "mode": "advisory", "question_routes":
// {<id>: {"reason", "route"}}, "route"} (replacing any the provider sent; every other key kept),
// or none when the reply is invalid for `request`. REQUIRES: `request` passed
// validate_decision_request.
std::optional<nlohmann::json> calibrate_provider_answers(const nlohmann::json& request,
                                                         nlohmann::json reply);

// The largest numeric probability of `probabilities` under another key than `chosen`; 0.0
// when there is none.
double runner_up_probability(const nlohmann::json& probabilities, std::string_view chosen);

}  // namespace vellumo::decision

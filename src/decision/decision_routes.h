#pragma once
// The decision engine's face on the local API: GET /v1/vellumo/decision/health says whether a
// decision can be asked for now and why not; POST /v1/systemone runs a fixed series of gates,
// forwards the decision request to the provider, checks and routes its answers and records the
// outcome. Every reply says "advisory"; every refusal is a decision error naming "system2".
// The same logic runs in-process for the window's status and test commands.
//
// Thread model: the route logic runs as coroutines on the async run time, any number at once;
// at most one provider exchange of POST runs at a time (DecisionPermit), a second one is
// refused at once. Settings are read afresh at each gate.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "api/http_types.h"
#include "api/route_table.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::decision {

enum class DecisionProfile { performance, balanced, decision_priority };

// The profile of the current settings; none for a text that is none of "performance",
// "balanced", "decision-priority" exactly.
std::optional<DecisionProfile> current_decision_profile();

// "enabled" of the current settings.
bool decision_enabled();

// The main engine's activity as core::MainActivity bits, taken afresh at every call.
using MainActivitySource = std::function<std::uint32_t()>;

// The source the decision routes read: `state`'s main_activity(). Thread-safe.
MainActivitySource main_activity_source(std::shared_ptr<core::RuntimeState> state);

// The health logic with the activity taken when the request arrived: 200 with a status body
// ("disabled", "deferred", "idle", "starting", "ready"), or a decision error. Never starts a
// provider; may mark one ready.
boost::asio::awaitable<api::CompleteResponse> decision_health(std::uint32_t activity);

// The POST logic on an already parsed body, the outcome recorded in the statistics: 200 with
// the calibrated reply, or a decision error. May start the managed provider. Abandoned by its
// caller, it records nothing.
boost::asio::awaitable<api::CompleteResponse> systemone_call(nlohmann::json request,
                                                             MainActivitySource activity);

// The answer of call_systemone: the status of the reply POST /v1/systemone would send, and its
// body as JSON; none when the body is longer than 65,536 bytes or is not JSON.
struct SystemOneReply {
  std::uint16_t status = 0;
  std::optional<nlohmann::json> body;
};

// The POST logic run in-process for the cognitive router on a copy of `request`, which the
// caller keeps alive until the call completes. A caller that abandons it (Asio cancellation)
// ends it where it is: the permit and any provider request in flight are released and nothing
// is recorded.
boost::asio::awaitable<SystemOneReply> call_systemone(MainActivitySource activity,
                                                      const nlohmann::json& request);

// Router "decision" (body limit 8 MiB) with GET /v1/vellumo/decision/health and POST
// /v1/systemone, the activity read from `state`. A POST body without the JSON content type is
// refused 415, one that is not JSON 400, both as plain text and not counted.
api::Router decision_router(std::shared_ptr<core::RuntimeState> state);

}  // namespace vellumo::decision

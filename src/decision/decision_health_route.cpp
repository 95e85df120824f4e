// GET /v1/vellumo/decision/health: whether a decision can be asked for now.
#include "api/json_response.h"
#include "decision/decision_assets.h"
#include "decision/decision_client.h"
#include "decision/decision_gates.h"
#include "decision/decision_provider_manager.h"
#include "decision/decision_request.h"
#include "decision/decision_routes.h"
#include "decision/decision_settings_store.h"
#include "decision/provider_health.h"

namespace vellumo::decision {

namespace {

using Json = nlohmann::json;

api::CompleteResponse health_reply(const Json& profile, Json fields) {
  fields["mode"] = "advisory";
  fields["profile"] = profile;
  return api::json_response(http::status::ok, fields);
}

// A 200 that says why no decision can be given now.
api::CompleteResponse waiting(std::string_view status, std::string_view reason, const Json& profile,
                              bool with_automatic) {
  Json fields = {{"status", status}, {"reason", reason}, {"fallback", "system2"}};
  if (with_automatic) {
    fields["automatic"] = true;
  }
  return health_reply(profile, std::move(fields));
}

}  // namespace

boost::asio::awaitable<api::CompleteResponse> decision_health(std::uint32_t activity) {
  using Outcome = ProviderHealth::Outcome;
  const auto profile = current_decision_profile();
  const auto settings = current_decision_settings();
  const Json profile_text = profile_json(profile);
  if (!settings.enabled) {
    co_return health_reply(profile_text, {{"status", "disabled"}});
  }
  if (!profile) {
    co_return decision_error("INVALID_DECISION_PROFILE");
  }
  if (settings.automatic && !decision_assets_ready()) {
    co_return waiting("deferred", "DECISION_CONFIG_REQUIRED", profile_text, true);
  }
  if (const auto gate = main_activity_gate(activity, *profile)) {
    co_return waiting("deferred", *gate, profile_text, false);
  }
  const auto client = decision_http_client();
  if (!client) {
    co_return decision_error("PROVIDER_UNAVAILABLE");
  }
  const auto endpoint = ensure_decision_provider(false);
  if (!endpoint) {
    const bool idle = endpoint.error() == "DECISION_IDLE";
    co_return waiting(idle ? "idle" : "deferred", endpoint.error(), profile_text, true);
  }
  auto health = co_await probe_provider_health(**client, *endpoint);
  switch (health.outcome) {
    case Outcome::unreachable:
      if (current_decision_settings().automatic) {
        co_return waiting("starting", "DECISION_STARTING", profile_text, true);
      }
      co_return decision_error("PROVIDER_UNAVAILABLE");
    case Outcome::not_success:
      co_return decision_error("PROVIDER_UNAVAILABLE");
    case Outcome::invalid:
      co_return decision_error("INVALID_PROVIDER_RESPONSE");
    case Outcome::not_ready:
      co_return decision_error("PROVIDER_NOT_READY");
    case Outcome::deferred:
    case Outcome::ready:
      break;
  }
  co_return health_reply(profile_text,
                         {{"status", health.outcome == Outcome::ready ? "ready" : "deferred"},
                          {"automatic", decision_automatic_enabled()},
                          {"provider", std::move(health.reply)}});
}

}  // namespace vellumo::decision

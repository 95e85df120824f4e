// GET /health, /v1/models, /props, /slots and /metrics.
#include "handlers.h"
#include "transcript_bodies.h"

namespace vellumo::fake_engine {

namespace {

using Json = nlohmann::ordered_json;

// The real server reports the context of one slot: the context size shared by the slots.
std::uint32_t slot_context(const Scenario& scenario) { return scenario.n_ctx / scenario.slots; }

// Goes from the most specific choice to the least: a scripted body wins whatever the status, then
// 503 and 404 get their usual replies, and other statuses share a generic error body.
FixedReply scripted_health_failure(const HealthSetting& health) {
  if (health.body) return FixedReply{.status = health.status, .body = *health.body};
  if (health.status == 503) return loading_reply();
  if (health.status == 404) return not_found_reply();
  return handler_error(health.status, "Scripted health failure", "server_error");
}

}  // namespace

Reply health(const Call& call) {
  const HealthSetting& setting = call.state.scenario().health;
  // A setting of another kind is answered as healthy by this handler.
  if (setting.kind == HealthSetting::Kind::status) return scripted_health_failure(setting);
  return json_reply(Json{{"status", "ok"}});
}

Reply models(const Call& call) {
  const Scenario& scenario = call.state.scenario();
  if (scenario.models) return json_reply(*scenario.models);
  // Passes the whole context size, whereas props and slots report the share of one slot: with
  // n_ctx 4096 and 2 slots this list says 4096 and they say 2048.
  return json_reply(captured_models(scenario.model_id, scenario.n_ctx, call.state.started_unix()));
}

Reply props(const Call& call) {
  const Scenario& scenario = call.state.scenario();
  // Raw text wins over the JSON value below and is sent as it stands, so it need not parse.
  if (scenario.props_body) return FixedReply{.body = *scenario.props_body};
  if (scenario.props) return json_reply(*scenario.props);
  return json_reply(captured_props(scenario.model_id, scenario.model_path, slot_context(scenario),
                                   scenario.slots));
}

// A scripted body replaces the list; otherwise the list is built anew from the engine's state on
// each call.
Reply slots(const Call& call) {
  if (const auto& scripted = call.state.scenario().slots_body) {
    return FixedReply{.body = *scripted};
  }
  Json list = Json::array();
  const auto& slots = call.state.slots();
  for (std::size_t id = 0; id < slots.size(); ++id) {
    Json slot;
    // A slot's id is its position in the state's list, so the reply is in id order starting at 0.
    slot["id"] = id;
    slot["n_ctx"] = slot_context(call.state.scenario());
    slot["speculative"] = false;
    slot["is_processing"] = slots[id].processing;
    list.push_back(std::move(slot));
  }
  return json_reply(list);
}

// The busy slot count is read at the time of the call. The header carries the same start time that
// models passes as the creation time.
Reply metrics(const Call& call) {
  return FixedReply{
      .content_type = "text/plain; version=0.0.4",
      .body = captured_metrics(call.state.busy_slots()),
      .extra_headers = {{"Process-Start-Time-Unix", std::to_string(call.state.started_unix())}},
  };
}

}  // namespace vellumo::fake_engine

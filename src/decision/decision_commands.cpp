#include "decision/decision_commands.h"

#include <string>

#include "base/blocking_call.h"
#include "base/json_input.h"
#include "chat/intake/task_kind_tally.h"
#include "core/runtime_state.h"
#include "decision/decision_assets.h"
#include "decision/decision_client.h"
#include "decision/decision_provider_manager.h"
#include "decision/decision_routes.h"
#include "decision/decision_settings_store.h"
#include "decision/decision_stats.h"
#include "decision/router_stats.h"
#include "engine/gpu_placement/gpu_lease.h"

namespace vellumo::decision {

namespace {

using Json = nlohmann::json;

const char* const kManagedNeedsAssets =
    "Managed provider requires configured local Python, script, source and model paths.";

// The fixed question of the engine test.
Json decision_test_request() {
  return Json::parse(R"({"state":"The sky is blue.","questions":{"q":{"type":"choice",)"
                     R"("instructions":"What color is the sky?",)"
                     R"("criteria":{"blue":"blue","red":"red","none":"none"}}}})");
}

std::string_view lease_text(engine::GpuLeaseProbe probe) {
  switch (probe) {
    case engine::GpuLeaseProbe::unreserved:
      return "unreserved";
    case engine::GpuLeaseProbe::reserved:
      return "reserved";
    case engine::GpuLeaseProbe::unknown:
      break;
  }
  return "unknown";
}

// Who is taken to use the secondary GPU: the decision provider when it answered its health,
// else what the lease shows.
std::string_view lease_owner(const Json& health, std::string_view lease) {
  const Json* body = health.contains("body") ? &health["body"] : nullptr;
  if (body && body->is_object() && body->contains("provider")) {
    const Json& provider = (*body)["provider"];
    if (provider.is_object() && provider.contains("status")) {
      const Json& status = provider["status"];
      if (status == "ready" || status == "deferred") {
        return "decision";
      }
    }
  }
  if (lease == "unreserved") return "unreserved";
  if (lease == "reserved") return "reserved-unknown";
  return "unknown";
}

Json main_json(std::uint32_t activity) {
  return {{"loading", (activity & core::MainActivity::model_loading) != 0},
          {"ready", (activity & core::MainActivity::model_loaded) != 0},
          {"active", (activity & core::MainActivity::requests_active) != 0}};
}

// Whether the running provider must be told to exit for `next` to take effect.
bool provider_must_restart(const Settings& previous, const Settings& next) {
  return !next.enabled || next.automatic != previous.automatic ||
         next.idle_seconds != previous.idle_seconds;
}

}  // namespace

Json route_reply_to_json(const api::CompleteResponse& reply) {
  Json body = nullptr;
  if (reply.body.size() <= kDecisionBodyLimit) {
    body = parse_json_input(reply.body).value_or(Json());
  }
  return {{"http_status", static_cast<unsigned>(reply.status)}, {"body", std::move(body)}};
}

Json route_shadow_status() {
  const auto counts = chat::task_kind_tally().counts();
  return {{"mode", "shadow_only"},
          {"candidate", "inkling2-mini-abliterated-apex"},
          {"candidate_enabled", true},
          {"applied_routes", 0},
          {"pending_gates", {"queue_fence", "process_ownership", "canary"}},
          {"general", counts.general},
          {"advanced", counts.advanced},
          {"ui_design", counts.ui_design},
          {"visual_critique", counts.visual_critique},
          {"candidate_blocked", counts.candidate_blocked},
          {"would_route_if_admitted", counts.would_route_if_admitted}};
}

boost::asio::awaitable<core::CommandAnswer> get_decision_status(core::RuntimeState& state,
                                                                nlohmann::json) {
  const std::uint32_t activity = state.main_activity();
  const Json health = route_reply_to_json(co_await decision_health(activity));
  const std::string_view lease = lease_text(engine::probe_gpu_lease());
  Json status = {{"health", health},
                 {"metrics", decision_status_snapshot()},
                 {"lease", lease},
                 {"owner", lease_owner(health, lease)},
                 {"assets_ready", decision_assets_ready()},
                 {"cognitive_router", router_stats().router_stats_json()},
                 {"moktal_route_shadow", route_shadow_status()},
                 {"main", main_json(activity)}};
  co_return nlohmann::ordered_json(std::move(status));
}

boost::asio::awaitable<core::CommandAnswer> test_decision_engine(core::RuntimeState& state,
                                                                 nlohmann::json) {
  MainActivitySource activity = [&state] { return state.main_activity(); };
  const auto reply = co_await systemone_call(decision_test_request(), std::move(activity));
  co_return nlohmann::ordered_json(route_reply_to_json(reply));
}

core::CommandAnswer get_decision_settings(const nlohmann::json&) {
  return core::decision_settings_json(current_decision_settings());
}

core::CommandAnswer set_decision_settings(const nlohmann::json& args) {
  auto next = core::command_argument(args, "set_decision_settings", "settings",
                                     core::read_decision_settings);
  if (!next) {
    return fail(std::move(next.error()));
  }
  if (next->enabled && next->automatic && !decision_assets_ready()) {
    return fail(kManagedNeedsAssets);
  }
  const Settings previous = current_decision_settings();
  auto stored = save_decision_settings(*next);
  if (!stored) {
    return fail(std::move(stored.error()));
  }
  if (provider_must_restart(previous, *stored)) {
    if (auto drained = drain_decision_provider(); !drained) {
      return fail(std::move(drained.error()));
    }
  }
  return core::decision_settings_json(*stored);
}

core::CommandAnswer pick_decision_assets(core::FileDialog& dialog) {
  const auto python = dialog.pick_file("Select isolated Python 3.12 executable",
                                       {core::FileFilter{"Python executable", {"exe"}}}, {});
  if (!python) return false;
  const auto source = dialog.pick_folder("Select reviewed Pemdra-Decide Git checkout", {});
  if (!source) return false;
  const auto model = dialog.pick_folder("Select local Pemdra-Decide model directory", {});
  if (!model) return false;
  if (auto stored = store_decision_assets({.python = *python, .source = *source, .model = *model});
      !stored) {
    return fail(std::move(stored.error()));
  }
  if (auto drained = drain_decision_provider(); !drained) {
    return fail(std::move(drained.error()));
  }
  return true;
}

boost::asio::awaitable<core::CommandAnswer> choose_decision_assets(core::CommandContext& context,
                                                                   nlohmann::json) {
  co_return co_await run_blocking(context.runtime.blocking_executor(),
                                  [&context] { return pick_decision_assets(context.dialog); });
}

}  // namespace vellumo::decision

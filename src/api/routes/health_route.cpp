/*
 * Answers a health request by copying the backend configuration, finding out how that backend
 * stands, and writing both with the thermal state into one JSON object. The backend's mode picks
 * the path: an HTTP probe of a local engine, a question to the BrambleDex runner, or a fixed
 * answer with no probe. Each path ends in the same pair of a word and an HTTP status, from which
 * the body and the answer's status are made. No failure of a probe is passed on as an error; it
 * becomes a word with status 503.
 */
#include "api/routes/health_route.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include "api/http_server.h"
#include "api/json_response.h"
#include "base/http_client/http_client.h"
#include "base/json_input.h"
#include "base/json_object_text.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "core/settings/backend_route_file.h"
#include "engines/brambledex_probe.h"

namespace vellumo::api {

namespace {

// Reported when the context window cannot be read from the state.
constexpr std::uint32_t kFallbackContextWindow = 65'536;

// The backend's word and the answer's HTTP status.
struct BackendHealth {
  std::string word;
  http::status status;
};

BackendHealth ready() { return {"ready", http::status::ok}; }
BackendHealth not_serving(std::string word) {
  return {std::move(word), http::status::service_unavailable};
}

std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  // `first` was found, so the second search finds a character as well and cannot give npos. For "
  // ab " it gives first 2 and last 3, hence 2 characters from position 2.
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Fenn4 reports on /health whether its weights are in: only {"loaded": true} means ready.
bool fenn4_reports_loaded(const std::string& body) {
  const auto parsed = parse_json_input(body);
  if (!parsed || !parsed->is_object()) {
    return false;
  }
  const auto loaded = parsed->find("loaded");
  // The type is checked before get<bool>(), which throws on a value that is not a boolean;
  // {"loaded": 1} therefore reads as not loaded.
  return loaded != parsed->end() && loaded->is_boolean() && loaded->get<bool>();
}

// The body counts only for a fenn4 success, which can still mean "loading"; for the other modes a
// success status is enough. A 503 is taken as an engine still starting, while other failures, such
// as 404 or 500, give "unavailable".
BackendHealth classify_engine_answer(core::BackendMode mode, const HttpResponse& answer) {
  if (is_success_status(answer.status)) {
    if (mode != core::BackendMode::fenn4 || fenn4_reports_loaded(answer.body)) {
      return ready();
    }
    return not_serving("loading");
  }
  if (answer.status == 503) {
    return not_serving("loading");
  }
  return not_serving("unavailable");
}

// `config` is held by reference across the await. That works because health_handler keeps its copy
// in its own coroutine frame until the probe has returned.
boost::asio::awaitable<BackendHealth> probe_local_engine(core::RuntimeState& state,
                                                         const core::BackendConfig& config,
                                                         std::chrono::milliseconds timeout) {
  vellumo::HttpRequest probe;
  probe.url = engine_health_url(config.base_url);
  probe.timeout = timeout;
  const auto answer = co_await state.http->request(std::move(probe));
  // No HTTP answer at all, for instance a refused connection or a time-out, reads as "unloaded",
  // unlike an engine that answered with an error status.
  if (!answer) {
    co_return not_serving("unloaded");
  }
  co_return classify_engine_answer(config.mode.kind(), *answer);
}

boost::asio::awaitable<BackendHealth> probe_brambledex(core::RuntimeState& state,
                                                       std::chrono::milliseconds timeout) {
  const auto status = co_await engines::probe_brambledex_runtime(
      state, timeout, engines::BrambleDexProbeUse::readiness);
  if (!status) {
    co_return not_serving("unloaded");
  }
  if (status->ready) {
    co_return ready();
  }
  // Only these two phases pass through as the answer's word. Any other phase of a runner that is
  // not ready is folded into "unloaded", so callers see a fixed set of words.
  if (status->phase == "loading" || status->phase == "recovering") {
    co_return not_serving(status->phase);
  }
  co_return not_serving("unloaded");
}

boost::asio::awaitable<BackendHealth> backend_health(core::RuntimeState& state,
                                                     const core::BackendConfig& config,
                                                     std::chrono::milliseconds timeout,
                                                     std::chrono::milliseconds brambledex_timeout) {
  if (core::probes_engine_health(config.mode.kind())) {
    co_return co_await probe_local_engine(state, config, timeout);
  }
  if (config.mode == core::BackendMode::brambledex) {
    co_return co_await probe_brambledex(state, brambledex_timeout);
  }
  // Nothing was checked here: the word says so, while the status still lets the gateway count as
  // healthy.
  co_return BackendHealth{"external", http::status::ok};
}

// The API's OpenAI-compatible base address, built once.
const std::string& openai_api_url() {
  static const std::string url = "http://127.0.0.1:" + std::to_string(kApiPort) + "/v1";
  return url;
}

// The members in ascending byte order of their keys, as a generic map would write them.
std::string health_body(const core::BackendConfig& config, std::uint32_t context_window,
                        const gpu::ThermalState& thermal, const BackendHealth& health) {
  // `backend_status` always carries the word itself, while `status` shows it only when the HTTP
  // status is not 200. An unprobed backend thus gives "external" and "ok", a loading one gives
  // "loading" in both.
  return JsonObjectText()
      .text("backend", config.base_url)
      .text("backend_mode", config.mode.text())
      .text("backend_status", health.word)
      .number("context_window", context_window)
      .number("gpu_cool_streak_s", thermal.cool_streak_ms / 1000)
      .flag("gpu_cooling_split", thermal.cool_split_active)
      .flag("gpu_cooling_verified", !thermal.cooling_unverified)
      .text("gpu_name", thermal.gpu_name)
      .number_or_null("gpu_temp_c", thermal.temperature_c)
      .flag("gpu_throttled", thermal.throttled)
      .text("model", config.model)
      .text("openai_api", openai_api_url())
      .text("service", "Vellumo")
      .text("status", health.status == http::status::ok ? std::string_view("ok") : health.word)
      .number("thermal_critical_c", thermal.critical_c)
      .number_or_null("thermal_seconds_to_wall", thermal.seconds_to_wall)
      .text("thermal_tier", gpu::thermal_tier_name(thermal.tier))
      .finish();
}

}  // namespace

std::string engine_health_url(std::string_view base_url) {
  std::string_view root = trim_white_space(base_url);
  while (root.ends_with('/')) {
    root.remove_suffix(1);
  }
  while (root.ends_with("/v1")) {
    root.remove_suffix(3);
  }
  return std::string(root) + "/health";
}

boost::asio::awaitable<Response> health_handler(core::RuntimeState& state,
                                                std::chrono::milliseconds probe_timeout,
                                                std::chrono::milliseconds brambledex_timeout) {
  // This copy serves both the probe and the body, so the answer describes the backend that was
  // probed even if the settings change during the await.
  const auto config = state.backend_config.get().value_or(core::default_backend_config());
  const auto context_window = state.context_window.get().value_or(kFallbackContextWindow);
  const auto health = co_await backend_health(state, config, probe_timeout, brambledex_timeout);
  // Read after the probe, which may take up to its time-out, so the thermal figures are as recent
  // as the answer. `state` is a reference and must outlive this coroutine.
  const auto thermal = state.thermal.get().value_or(gpu::ThermalState{});

  co_return json_text_response(health.status,
                               health_body(config, context_window, thermal, health));
}

}  // namespace vellumo::api

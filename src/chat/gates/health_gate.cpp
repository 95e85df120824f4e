#include "chat/gates/health_gate.h"

#include <utility>

#include "base/http_client.h"
#include "core/backend_config.h"
#include "core/runtime_state.h"
#include "chat/gateway_error.h"
#include "chat/gates/backend_route.h"

namespace vellumo::gateway {

namespace {

struct NotReady {
  http::status status;
  std::string_view text;
};

NotReady classify_failed_probe(const Result<vellumo::HttpResponse>& answer) {
  if (!answer) {
    return {http::status::service_unavailable,
            "Local llama.cpp runtime is not running or is not responding. Load the model in "
            "Vellumo first."};
  }
  if (answer->status == 503) {
    return {http::status::service_unavailable,
            "Local GGUF model is still loading. Check Vellumo Model Load / Engine Log and "
            "available RAM."};
  }
  return {http::status::bad_gateway, "Local llama.cpp runtime is not ready. Check Engine Log."};
}

}  // namespace

std::string local_health_url(std::string_view base_url) {
  std::string base = trim_trailing_slashes(base_url);
  if (base.ends_with("/v1")) {
    base.resize(base.size() - 3);
  }
  return base + "/health";
}

boost::asio::awaitable<StageResult<>> probe_local_engine_health(const ChatRequest& request) {
  if (!core::probes_engine_health(request.backend.mode.kind())) {
    co_return StageResult<>{};
  }
  vellumo::HttpRequest probe;
  probe.url = local_health_url(request.backend.base_url);
  probe.timeout = request.timing.health_probe;
  const auto answer = co_await request.state->http->request(std::move(probe));
  if (answer && is_success_status(answer->status)) {
    co_return StageResult<>{};
  }
  const NotReady not_ready = classify_failed_probe(answer);
  auto entry = request_entry(request, core::LogLevel::error, "backend_not_ready",
                             std::string(not_ready.text));
  entry.status_code = static_cast<std::uint16_t>(not_ready.status);
  entry.elapsed_ms = elapsed_ms(request);
  entry.model = request.model;
  entry.stream = request.stream;
  log_request_event(request, std::move(entry));
  co_return std::unexpected(
      refuse(request.request_id, not_ready.status, std::string(not_ready.text), "5"));
}

}  // namespace vellumo::gateway

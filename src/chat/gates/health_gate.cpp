/*
 * Checks that the local engine answers its health URL before a request goes on, using a probe sent
 * ahead of time where possible. The early probe is built from the live configuration and parked on
 * the request; the gate later builds its own probe from the request's snapshot and takes the
 * parked answer only if URL and age still fit. Both go through the same builder, so equal base
 * URLs give equal probe URLs.
 */
#include "chat/gates/health_gate.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/http_client/http_client.h"
#include "chat/admission/lazy_reload.h"
#include "chat/gates/backend_route.h"
#include "chat/gateway_error.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"

namespace vellumo::chat {

namespace {

struct NotReady {
  http::status status;
  std::string_view text;
};

// The missing answer has to be handled first, because the status can be read only from an answer
// that exists.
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

vellumo::HttpRequest health_probe(const ChatRequest& request, std::string_view base_url) {
  vellumo::HttpRequest probe;
  probe.url = local_health_url(base_url);
  probe.timeout = request.timing.health_probe;
  return probe;
}

// The early probe's answer when it still stands for a probe of `url` sent now; the early probe
// is used up either way.
std::optional<vellumo::PendingResponse> take_early_probe(ChatRequest& request,
                                                         std::string_view url) {
  // Emptying the field before the checks means a stale or mismatched probe cannot be picked up by
  // a later call.
  auto early = std::exchange(request.early_health_probe, std::nullopt);
  // The age limit is inclusive: with a reuse time of 500 ms, a probe sent exactly 500 ms ago still
  // counts. A different URL means the backend changed since entry.
  if (!early || early->url != url ||
      system_clock().monotonic_now() - early->sent > request.timing.early_health_probe_reuse) {
    return std::nullopt;
  }
  return std::move(early->answer);
}

// The answer to `probe`: the early probe's while it still stands for it, else a new probe's.
boost::asio::awaitable<Result<vellumo::HttpResponse>> probe_answer(ChatRequest& request,
                                                                   vellumo::HttpRequest probe) {
  if (auto early = take_early_probe(request, probe.url)) {
    // Whatever the early probe yields is final, an error included; no second probe follows it.
    co_return co_await early->response();
  }
  co_return co_await request.state->http->request(std::move(probe));
}

}  // namespace

std::string local_health_url(std::string_view base_url) {
  std::string base = trim_trailing_slashes(base_url);
  if (base.ends_with("/v1")) {
    base.resize(base.size() - 3);
  }
  return base + "/health";
}

boost::asio::awaitable<void> send_early_health_probe(ChatRequest& request) {
  const auto backend = request.state->backend_config.get();
  // The configuration result is tested first, since the later conditions read through it.
  if (!backend || !core::probes_engine_health(backend->mode.kind()) ||
      request.state->load_busy.load() != 0 ||
      lazy_reload_due(*request.state, backend->mode.kind())) {
    co_return;
  }
  vellumo::HttpRequest probe = health_probe(request, backend->base_url);
  // Copied before the probe is moved into the client, because the URL is needed afterwards to
  // match the answer.
  std::string url = probe.url;
  // Taken before the send, so time spent starting the request counts towards the probe's age.
  const Clock::MonotonicPoint sent = system_clock().monotonic_now();
  // A failed start is dropped silently: nothing is parked, and the gate sends a probe of its own.
  if (auto answer = co_await request.state->http->start_request(std::move(probe))) {
    request.early_health_probe.emplace(std::move(url), sent, std::move(*answer));
  }
}

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this coroutine's frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<StageResult<>> probe_local_engine_health(ChatRequest& request) {
  if (!core::probes_engine_health(request.backend.mode.kind())) {
    // The mode may have changed between entry and the snapshot, so an early probe can exist here
    // although this mode needs none.
    request.early_health_probe.reset();
    co_return StageResult<>{};
  }
  const auto answer =
      co_await probe_answer(request, health_probe(request, request.backend.base_url));
  if (answer && is_success_status(answer->status)) {
    co_return StageResult<>{};
  }
  // The same status and text feed both the log entry and the refusal, so the two agree.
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

#pragma GCC diagnostic pop

}  // namespace vellumo::chat

#include "chat/forwarding/upstream_forwarding.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "agents/disk_recall_key.h"
#include "base/http_headers.h"
#include "base/utf8.h"
#include "chat/archive_echo_guard_step.h"
#include "chat/cancellable_wait.h"
#include "chat/chat_stage.h"
#include "chat/forwarding/inference_progress.h"
#include "chat/forwarding/request_guard.h"
#include "chat/forwarding/smart_prefix_recording.h"
#include "chat/forwarding/upstream_request.h"
#include "chat/forwarding/upstream_send.h"
#include "chat/gates/backend_route.h"
#include "chat/gateway_error.h"
#include "chat/large_body_work.h"
#include "chat/relay/response_relay.h"
#include "chat/rewriting/reasoning_effort_fallback.h"
#include "core/inference_log/inference_log.h"
#include "engine/kv_cache/session_snapshot_cache.h"
#include "engine/load/active_engine_slot_count.h"

namespace vellumo::chat {

namespace {

// What the step holds from the moment the request is in flight until the answer is handed on.
// Held on the heap: a coroutine frame holding the request whole is large enough to trip GCC
// 12's false mismatched-new-delete warning on Asio's frame allocation.
struct InFlight {
  ChatRequest request;
  Timing timing;
  std::optional<RequestGuard> guard;        // set once the request is in flight
  // The Fenn4 watcher and the log tails, opened after the session snapshot restore.
  std::optional<ProgressTracker> progress;
  core::InferenceMetrics metrics;           // the context figures of the progress updates
  std::shared_ptr<api::QueueTicket> ticket;  // null for a request that was not queued
  boost::asio::any_io_executor executor;    // the request's own (its connection's)
};

// A replaced reasoning effort, for the log.
struct EffortRetry {
  std::string requested;
  std::string choice;
};

// The backend's name in log texts.
std::string_view execution_label(core::BackendMode mode) {
  if (mode == core::BackendMode::brambledex) {
    return "local BrambleDex";
  }
  if (is_managed_engine_mode(mode)) {
    return "local llama.cpp";
  }
  return "external OpenAI-compatible";
}

core::InferenceMetrics prompt_metrics(const ChatRequest& request) {
  core::InferenceMetrics metrics;
  metrics.context_prompt_tokens = request.context_prompt_tokens;
  return metrics;
}

// The prompt's share of the context window, when both are known.
core::InferenceMetrics context_metrics(const ChatRequest& request) {
  core::InferenceMetrics metrics = prompt_metrics(request);
  if (request.context_prompt_tokens && request.context_window != 0) {
    metrics.context_used_percent = static_cast<double>(*request.context_prompt_tokens) /
                                   static_cast<double>(request.context_window) * 100.0;
  }
  return metrics;
}

void log_execution_start(const ChatRequest& request) {
  core::RuntimeState& state = *request.state;
  push_inference_event(
      state, core::InferenceLogEntry(request.request_id, core::LogLevel::running, "execute",
                                     fmt::format("Executing prompt • /v1/{} • {} backend",
                                                 core::endpoint_kind_name(request.endpoint_kind),
                                                 execution_label(request.backend.mode.kind()))));
  core::InferenceLogEntry prefill(request.request_id, core::LogLevel::running, "prefill",
                                  "Waiting for prefill and first output token");
  prefill.context_window = request.context_window;
  prefill.metrics = context_metrics(request);
  push_inference_event(state, std::move(prefill));
}

// The harness scope of a "harness-recall" request: the digest of its recall scope.
std::optional<std::string> session_harness_scope(const ChatRequest& request) {
  if (request.sliding_mode != SlidingMode::harness_recall || !request.recall_key) {
    return std::nullopt;
  }
  auto digest = agents::disk_recall_key_digest(*request.recall_key);
  return digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
}

// The session-cache lock is the model-load gate: a restore never overlaps the checkpoint that
// precedes an unload. The restore runs as a task of its own, which finishes (and gives the gate
// back) even when this request is dropped meanwhile.
boost::asio::awaitable<void> restore_session_when_enabled(InFlight& flight) {
  const ChatRequest& request = flight.request;
  if (request.endpoint_kind != core::EndpointKind::chat_completions ||
      !engine::session_snapshot_cache_enabled()) {
    co_return;
  }
  auto session_cache_lock = co_await request.state->model_load_gate.acquire();
  auto key = co_await boost::asio::co_spawn(
      co_await boost::asio::this_coro::executor,
      engine::restore_session_snapshot(std::move(session_cache_lock), request.state,
                                       request.request_id, request.endpoint_kind,
                                       session_harness_scope(request), request.body),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                          boost::asio::use_awaitable));
  if (key) {
    flight.guard->hold_session(std::move(*key));
  }
}

// The drain is armed for the managed engine with a single slot: a client leaving mid-generation
// leaves that slot busy, and the next request must wait for it.
void arm_native_drain(const ChatRequest& request, RequestGuard& guard,
                      boost::asio::any_io_executor executor, const Timing& timing) {
  if (!is_managed_engine_mode(request.backend.mode.kind()) ||
      engine::active_engine_slot_count(*request.state) != 1) {
    return;
  }
  const auto port = request.state->engine_port.read();
  if (port && is_managed_engine_base(request.backend.base_url, *port)) {
    guard.arm(*port, std::move(executor), timing);
  }
}

boost::asio::awaitable<UpstreamOutcome> send(InFlight& flight) {
  const ChatRequest& request = flight.request;
  const UpstreamCredentials credentials{request.runtime_generation, request.sliding_mode,
                                        request.recall_key, request.backend.api_key};
  std::string body_text = co_await run_body_work(
      request, [&request] { return upstream_body_text(request.body, request.body_bytes); });
  vellumo::HttpRequest upstream =
      build_upstream_request(upstream_url(request.backend.base_url, request.endpoint_kind),
                             credentials, std::move(body_text));
  std::optional<ProgressTicker> ticker;
  if (!request.stream && request.backend.mode != core::BackendMode::fenn4) {
    ticker = ProgressTicker{
        flight.timing.upstream_progress_tick,
        [&flight] { flight.progress->update_request_progress(flight.request, flight.metrics); }};
  }
  auto outcome = co_await send_upstream(flight.ticket, *request.state->http, std::move(upstream),
                                        std::move(ticker));
  co_return outcome;
}

api::Response cancelled(InFlight& flight) {
  return with_request_id(operator_cancel_response(*flight.request.state, flight.request.request_id),
                         flight.request.request_id);
}

api::Response backend_unavailable(InFlight& flight, const std::string& error) {
  // Nothing reached the engine, so there is no slot to drain.
  flight.guard->disarm();
  std::string message = "Inference backend unavailable: " + error;
  core::InferenceLogEntry entry(flight.request.request_id, core::LogLevel::error, "backend",
                                message);
  entry.elapsed_ms = elapsed_ms(flight.request);
  entry.status_code = 502;
  push_inference_event(*flight.request.state, std::move(entry));
  return refuse(flight.request.request_id, http::status::bad_gateway, std::move(message));
}

void log_backend_status(const ChatRequest& request, int status) {
  core::InferenceLogEntry entry(
      request.request_id, is_success_status(status) ? core::LogLevel::running : core::LogLevel::error,
      "backend", fmt::format("Backend responded HTTP {}", status));
  entry.stream = request.stream;
  entry.elapsed_ms = elapsed_ms(request);
  entry.status_code = static_cast<std::uint16_t>(std::clamp(status, 0, 65535));
  entry.context_window = request.context_window;
  entry.metrics = prompt_metrics(request);
  push_inference_event(*request.state, std::move(entry));
}

// A successful chat answer of the managed engine teaches smart prefix prefill the request's
// leading instructions; a guarded stream and the answer of an archive retry do not.
// `guarded_or_retried`: the answer is a guarded stream or that of an archive retry.
void learn_prefix_of_success(const ChatRequest& request, int status, bool guarded_or_retried) {
  if (guarded_or_retried || !is_success_status(status) ||
      !is_managed_engine_mode(request.backend.mode.kind()) ||
      request.endpoint_kind != core::EndpointKind::chat_completions) {
    return;
  }
  record_smart_prefix(*request.state, request.body, request.model, request.context_window,
                      smart_prefix_candidate_builder());
}

// Logs the backend's status and hands the answer to the relay with everything it takes over.
// `archive_guard`: the guarded stream's status, null for any other answer.
// `archive_retry`: the answer is that of the one retry of a discarded whole answer.
api::Response relay(InFlight& flight, int status, std::optional<std::string> content_type,
                    RelayBodySource body,
                    std::shared_ptr<const context::ContinuationStatus> archive_guard = nullptr,
                    bool archive_retry = false) {
  log_backend_status(flight.request, status);
  learn_prefix_of_success(flight.request, status, archive_guard != nullptr || archive_retry);
  const std::string request_id = flight.request.request_id;
  RelayStart start{.request = std::move(flight.request),
                   .guard = std::move(*flight.guard),
                   .progress = std::move(*flight.progress),
                   .status = status,
                   .content_type = std::move(content_type),
                   .body = std::move(body),
                   .executor = flight.executor,
                   .archive_guard = std::move(archive_guard)};
  return with_request_id(relay_engine_answer(std::move(start)), request_id);
}

std::optional<std::string> visible_content_type(const HttpResponseHead& head) {
  return header_value_str(head.header("Content-Type"));
}

api::Response relay_answer(InFlight& flight, UpstreamAnswer answer) {
  const int status = answer.head.status;
  return relay(flight, status, visible_content_type(answer.head), std::move(answer.body));
}

api::Response relay_error(InFlight& flight, api::CompleteResponse error) {
  std::optional<std::string> content_type;
  if (const auto field = error.headers.find(http::field::content_type);
      field != error.headers.end()) {
    content_type = std::string(field->value());
  }
  return relay(flight, static_cast<int>(error.status), std::move(content_type),
               std::move(error.body));
}

// A retried request's outcome goes straight to the client, whatever its status.
api::Response answer_retry(InFlight& flight, UpstreamOutcome outcome) {
  if (std::holds_alternative<UpstreamCancelled>(outcome)) {
    return cancelled(flight);
  }
  if (auto* failed = std::get_if<UpstreamFailed>(&outcome)) {
    return backend_unavailable(flight, failed->error);
  }
  return relay_answer(flight, std::get<UpstreamAnswer>(std::move(outcome)));
}

// Replaces the rejected reasoning effort in `body` by the nearest one the engine names.
std::optional<EffortRetry> replace_rejected_effort(nlohmann::json& body,
                                                   std::string_view error_text) {
  const auto supported = supported_reasoning_efforts(error_text);
  auto requested = requested_reasoning_effort(body);
  if (!supported || !requested) {
    return std::nullopt;
  }
  auto choice = choose_reasoning_effort(*requested, *supported);
  if (!choice || !apply_reasoning_effort(body, *choice)) {
    return std::nullopt;
  }
  return EffortRetry{std::move(*requested), std::move(*choice)};
}

// The local engine refused a chat request: retry once when it rejected the reasoning effort,
// otherwise pass its error on unchanged.
boost::asio::awaitable<api::Response> compatibility_path(InFlight& flight, UpstreamAnswer answer) {
  const int status = answer.head.status;
  std::optional<std::string> content_type;
  if (const auto field = answer.head.header("Content-Type")) {
    content_type = std::string(*field);
  }
  auto read = co_await read_upstream_body(flight.ticket, answer.body);
  if (std::holds_alternative<UpstreamCancelled>(read)) {
    co_return cancelled(flight);
  }
  std::string body;
  if (auto* bytes = std::get_if<std::string>(&read)) {
    body = std::move(*bytes);
  }
  const auto retry = replace_rejected_effort(flight.request.body, lossy_utf8(body));
  if (!retry) {
    // The engine answered in full: its slot is free again.
    flight.guard->disarm();
    co_return relay_error(flight, relay_upstream_error(status, content_type, std::move(body)));
  }
  push_inference_event(
      *flight.request.state,
      core::InferenceLogEntry(
          flight.request.request_id, core::LogLevel::info, "reasoning_effort_compat",
          fmt::format("GGUF template rejected reasoning_effort {} → retried with {} (payload and "
                      "chat_template_kwargs updated)",
                      retry->requested, retry->choice)));
  auto second = co_await send(flight);
  co_return answer_retry(flight, std::move(second));
}

bool needs_compatibility_check(const ChatRequest& request, int status) {
  return !is_success_status(status) && is_managed_engine_mode(request.backend.mode.kind()) &&
         request.endpoint_kind == core::EndpointKind::chat_completions;
}

// Takes `guarded` by reference: a by-value variant here trips GCC 12's false
// maybe-uninitialized warning at -O2 on the std::function inside it.
api::Response relay_guarded(InFlight& flight,
                            std::variant<api::CompleteResponse, GuardedAnswer>& guarded) {
  if (auto* refused = std::get_if<api::CompleteResponse>(&guarded)) {
    return api::Response(std::move(*refused));
  }
  auto& accepted = std::get<GuardedAnswer>(guarded);
  return relay(flight, accepted.status, std::move(accepted.content_type), std::move(accepted.body),
               std::move(accepted.stream_status), accepted.retried);
}

// A successful answer of a request holding archive records: the archive echo guard decides
// what reaches the relay. Before a discarded whole answer is retried, its conversation no longer
// counts as answered and the runner's progress starts afresh.
boost::asio::awaitable<api::Response> answer_guarded(InFlight& flight, UpstreamAnswer answer) {
  auto before_retry = [&flight] {
    flight.guard->drop_session();
    flight.progress->reopen_runner_tail(flight.request);
  };
  auto guarded = co_await guard_archive_answer(flight.request, std::move(answer), flight.ticket,
                                               flight.executor, std::move(before_retry));
  co_return relay_guarded(flight, guarded);
}

boost::asio::awaitable<api::Response> answer_first(InFlight& flight, UpstreamOutcome outcome) {
  if (std::holds_alternative<UpstreamCancelled>(outcome)) {
    co_return cancelled(flight);
  }
  if (auto* failed = std::get_if<UpstreamFailed>(&outcome)) {
    co_return backend_unavailable(flight, failed->error);
  }
  auto& answer = std::get<UpstreamAnswer>(outcome);
  if (flight.request.archive_guard && is_success_status(answer.head.status)) {
    auto guarded = co_await answer_guarded(flight, std::move(answer));
    co_return guarded;
  }
  if (!needs_compatibility_check(flight.request, answer.head.status)) {
    co_return relay_answer(flight, std::move(answer));
  }
  auto compatible = co_await compatibility_path(flight, std::move(answer));
  co_return compatible;
}

boost::asio::awaitable<api::Response> forward(std::unique_ptr<InFlight> in_flight) {
  InFlight& flight = *in_flight;
  log_execution_start(flight.request);
  flight.guard.emplace(flight.request.state, flight.request.request_id,
                       std::move(flight.request.permit));
  flight.request.permit.reset();
  flight.ticket = flight.guard->ticket();
  flight.metrics = context_metrics(flight.request);
  co_await restore_session_when_enabled(flight);
  flight.executor = co_await boost::asio::this_coro::executor;
  flight.progress.emplace(ProgressTracker::open(flight.request, flight.executor));
  if (flight.ticket && flight.ticket->cancelled()) {
    co_return cancelled(flight);
  }
  arm_native_drain(flight.request, *flight.guard, flight.executor, flight.timing);
  auto outcome = co_await send(flight);
  auto answer = co_await answer_first(flight, std::move(outcome));
  co_return answer;
}

}  // namespace

boost::asio::awaitable<api::Response> forward_upstream(ChatRequest request, Timing timing) {
  return forward(std::make_unique<InFlight>(InFlight{.request = std::move(request),
                                                     .timing = timing,
                                                     .guard = std::nullopt,
                                                     .progress = std::nullopt,
                                                     .metrics = {},
                                                     .ticket = nullptr,
                                                     .executor = {}}));
}

api::CompleteResponse relay_upstream_error(int status, std::optional<std::string_view> content_type,
                                           std::string body) {
  if (status < 100 || status > 999) {
    return api::CompleteResponse{http::status::bad_gateway, {}, {}};
  }
  api::CompleteResponse answer{static_cast<http::status>(status), {}, std::move(body)};
  if (auto visible = header_value_str(content_type)) {
    answer.headers.set(http::field::content_type, *visible);
  }
  return answer;
}

}  // namespace vellumo::chat

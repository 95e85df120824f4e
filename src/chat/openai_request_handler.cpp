#include "chat/openai_request_handler.h"

#include <expected>
#include <utility>

#include "base/clock.h"
#include "chat/archive_echo_guard_step.h"
#include "chat/gates/backend_gates.h"
#include "chat/intake/body_intake.h"
#include "chat/gates/brambledex_gate.h"
#include "chat/chat_request.h"
#include "chat/chat_stage.h"
#include "chat/admission/context_preparation.h"
#include "chat/vision/external_vision_route.h"
#include "chat/gates/health_gate.h"
#include "chat/intake/intake_rules.h"
#include "chat/admission/lazy_reload.h"
#include "chat/large_body_work.h"
#include "chat/rewriting/output_limits.h"
#include "chat/relay/prompt_chars.h"
#include "chat/admission/queue_admission.h"
#include "chat/admission/queue_wait_step.h"
#include "chat/request_log_line.h"
#include "chat/rewriting/request_rewriting.h"
#include "chat/rewriting/stream_usage_option.h"
#include "chat/gates/thermal_gate.h"
#include "chat/forwarding/upstream_forwarding.h"

namespace vellumo::chat {

namespace {

ChatRequest enter_request(std::shared_ptr<core::RuntimeState> state,
                          core::EndpointKind endpoint_kind, boost::beast::http::fields headers,
                          std::optional<std::string> peer, std::string body,
                          boost::asio::any_io_executor blocking, const Timing& timing) {
  ChatRequest request;
  request.request_id = state->next_request_id();
  request.start = system_clock().monotonic_now();
  state->chat_request_counter.fetch_add(1);
  state->last_request_start_ms.store(now_epoch_ms(), std::memory_order_relaxed);
  request.state = std::move(state);
  request.endpoint_kind = endpoint_kind;
  request.headers = std::move(headers);
  request.peer = std::move(peer);
  request.body_bytes = body.size();
  request.raw_body = std::move(body);
  request.timing = timing;
  request.blocking = std::move(blocking);
  return request;
}

std::uint64_t prompt_chars_of(const nlohmann::json& body) {
  if (!body.is_object()) {
    return 0;
  }
  std::uint64_t total = 0;
  for (const char* member : {"messages", "prompt", "input"}) {
    if (const auto found = body.find(member); found != body.end()) {
      total += count_prompt_chars(*found);
    }
  }
  return total;
}

// The last edits of the body and the size facts the later stages read. Reads every text of the
// body; answers true (work for run_body_work).
bool finish_body(ChatRequest& request) {
  request_stream_usage(request);
  apply_moktal_output_floor(request);
  request.requested_output_limit = requested_output_limit(request.body);
  request.prompt_chars = prompt_chars_of(request.body);
  return true;
}

// The body parse and the intake rules, which decide whether the request stays on this road.
// Only the context planner of a sliding request reads the body's bytes again.
boost::asio::awaitable<StageResult<>> take_in_request(ChatRequest& request) {
  StageResult<> outcome = co_await take_in_body(request);
  if (outcome) {
    outcome = check_intake_rules(request);
  }
  if (!outcome || !request.sliding_active) {
    // Swapped out rather than cleared: only that frees the buffer.
    std::string().swap(request.raw_body);
  }
  co_return outcome;
}

// From the backend snapshot to the backend being ready for the request; answers what the
// reload step found, for the queue wait.
boost::asio::awaitable<StageResult<ReloadCheck>> check_backend_ready(ChatRequest& request) {
  if (auto snapshot = take_backend_snapshot(request); !snapshot) {
    co_return std::unexpected(std::move(snapshot.error()));
  }
  if (auto brambledex = co_await check_brambledex_readiness(request); !brambledex) {
    co_return std::unexpected(std::move(brambledex.error()));
  }
  if (auto idle = refuse_while_loading(request); !idle) {
    co_return std::unexpected(std::move(idle.error()));
  }
  auto reload = co_await run_lazy_reload(request);
  if (!reload) {
    co_return reload;
  }
  if (reload->engine_started) {
    if (auto snapshot = take_backend_snapshot(request); !snapshot) {
      co_return std::unexpected(std::move(snapshot.error()));
    }
  }
  if (auto thermal = co_await run_thermal_gate(request); !thermal) {
    co_return std::unexpected(std::move(thermal.error()));
  }
  co_return reload;
}

// From rewriting to queue admission.
boost::asio::awaitable<StageResult<>> prepare_and_admit(ChatRequest& request) {
  if (auto rewritten = rewrite_request(request); !rewritten) {
    co_return rewritten;
  }
  log_request_received(request);
  if (auto healthy = co_await probe_local_engine_health(request); !healthy) {
    co_return healthy;
  }
  // The request is this coroutine's own and it waits for the work, so the work may change it
  // from the pool's thread.
  co_await run_body_work(request, [&request] { return finish_body(request); });
  co_return admit_to_queue(request);
}

// From the queue wait to the request being ready for the engine.
boost::asio::awaitable<StageResult<>> wait_and_prepare_context(ChatRequest& request,
                                                               const ReloadCheck& reload) {
  StageResult<> outcome = co_await wait_for_queue_turn(request, reload);
  if (outcome) {
    outcome = co_await wait_for_resources_and_route(request);
  }
  if (outcome) {
    outcome = co_await prepare_vision_context(request);
  }
  if (outcome) {
    outcome = co_await plan_request_context(request);
  }
  if (outcome) {
    outcome = co_await admit_exact_context(request);
  }
  if (outcome) {
    outcome = co_await prepare_archive_guard(request);
  }
  co_return outcome;
}

}  // namespace

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this coroutine's frame
// (its awaitable_frame_base operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<api::Response> handle_openai_request(
    std::shared_ptr<core::RuntimeState> state, core::EndpointKind endpoint_kind,
    boost::beast::http::fields headers, std::optional<std::string> peer, std::string body,
    boost::asio::any_io_executor blocking, Timing timing) {
  ChatRequest request =
      enter_request(std::move(state), endpoint_kind, std::move(headers), std::move(peer),
                    std::move(body), std::move(blocking), timing);
  co_await send_early_health_probe(request);
  if (auto taken = co_await take_in_request(request); !taken) {
    co_return api::Response(std::move(taken.error()));
  }
  if (routes_to_external_vision(request)) {
    co_return co_await route_to_external_vision(std::move(request));
  }
  auto ready = co_await check_backend_ready(request);
  if (!ready) {
    co_return api::Response(std::move(ready.error()));
  }
  if (auto admitted = co_await prepare_and_admit(request); !admitted) {
    co_return api::Response(std::move(admitted.error()));
  }
  if (auto prepared = co_await wait_and_prepare_context(request, *ready); !prepared) {
    co_return api::Response(std::move(prepared.error()));
  }
  const Timing forwarding_timing = request.timing;
  co_return co_await forward_upstream(std::move(request), forwarding_timing);
}
#pragma GCC diagnostic pop

}  // namespace vellumo::chat

/*
 * Guards chat answers to requests whose history holds archive records, so that an answer which
 * merely echoes such a record does not reach the client as it is. prepare_archive_guard runs
 * before inference: it adds a guidance policy to the body, verifies that the result fits the
 * context and marks the request. guard_archive_answer then takes the engine's answer. A whole
 * answer is probed and retried at most once, while an event stream is wrapped in a source that can
 * start continuations as it is read. Both build their retries from request.body, which by then
 * includes the policy.
 */
#include "chat/archive_echo_guard_step.h"

#include <fmt/format.h>

#include <utility>
#include <variant>
#include <vector>

#include "base/http_headers.h"
#include "chat/cancellable_wait.h"
#include "chat/gates/backend_route.h"
#include "chat/gateway_error.h"
#include "chat/large_body_work.h"
#include "context/counting/exact_input_tokens.h"
#include "context/echo_guard/archive_echo_probe.h"
#include "context/echo_guard/archive_echo_retry.h"
#include "context/echo_guard/archive_echo_scanner.h"
#include "context/echo_guard/archive_echo_stream.h"
#include "context/echo_guard/archive_echo_texts.h"
#include "engine/progress/engine_log_mark.h"

namespace vellumo::chat {

namespace asio = boost::asio;

namespace {

// The first answer plus one retry.
constexpr std::size_t kNonStreamAttempts = 2;
using GuardOutcome = std::variant<api::CompleteResponse, GuardedAnswer>;

// "n" absent, not an unsigned integer, or exactly 1.
bool asks_one_choice(const nlohmann::json& body) {
  // The type test comes before get, which would throw on a string; a value of another type counts
  // as one choice here.
  const auto n = body.find("n");
  return n == body.end() || !n->is_number_unsigned() || n->get<std::uint64_t>() == 1;
}

// Without a requested limit nothing is reserved for output, so the fit check then covers the input
// alone.
std::uint64_t output_reserve(const ChatRequest& request) {
  return request.requested_output_limit.value_or(0);
}

void log_guard(const ChatRequest& request, core::LogLevel level, std::string message) {
  log_request_event(request, request_entry(request, level, "archive_echo", std::move(message)));
}

// Copies what a retry needs. The label stays empty for the single whole-answer retry;
// continuation_start fills it per candidate, and both callers replace the body.
context::ArchiveRetryRequest retry_request(const ChatRequest& request,
                                           const context::ArchiveEchoTiming& timing) {
  return context::ArchiveRetryRequest{
      .request_id = request.request_id,
      .label = {},
      .http = request.state->http,
      .state = request.state,
      .base_url = trim_trailing_slashes(request.backend.base_url),
      .api_key = request.backend.api_key,
      .runtime_generation = request.runtime_generation,
      .body = request.body,
      .output_reserve = output_reserve(request),
      .context_window = request.context_window,
      .timing = timing,
      .count_timeout = request.timing.exact_input_count,
  };
}

// Guard failures answer 400 whatever went wrong, including failures on the engine's side.
api::CompleteResponse refusal(const ChatRequest& request, std::string_view text) {
  return with_request_id(error_response(http::status::bad_request, text), request.request_id);
}

api::CompleteResponse cancelled(const ChatRequest& request) {
  return with_request_id(operator_cancel_response(*request.state, request.request_id),
                         request.request_id);
}

// The held chunks of a probe, then the rest of its body.
ChunkSource probed_body(context::ArchiveProbeOutcome outcome) {
  struct Rest {
    std::vector<std::string> held;
    std::size_t next = 0;
    std::unique_ptr<UpstreamReader> rest;
  };
  // Shared ownership makes the closure copyable although the reader is move-only, and copies
  // continue from the same position. The coroutine reaches rest through the closure object, so the
  // source must stay alive while a chunk is awaited.
  auto rest = std::make_shared<Rest>(
      Rest{std::move(outcome.held_chunks), 0, std::move(outcome.rest)});
  return [rest]() -> asio::awaitable<Result<std::optional<std::string>>> {
    // Held chunks were already taken off the connection by the probe, so they must go out first to
    // keep the bytes in order.
    if (rest->next < rest->held.size()) {
      co_return std::optional<std::string>(std::move(rest->held[rest->next++]));
    }
    // No reader means the held chunks were the whole body; an empty optional marks the end.
    if (!rest->rest) co_return std::optional<std::string>{};
    co_return co_await rest->rest->next();
  };
}

GuardedAnswer relayed(const HttpResponseHead& head, ChunkSource body,
                      std::shared_ptr<const context::ContinuationStatus> stream_status = nullptr) {
  return GuardedAnswer{.status = head.status,
                       .content_type = header_value_str(head.header("Content-Type")),
                       .body = std::move(body),
                       .stream_status = std::move(stream_status)};
}

// The one native retry of an echoed whole answer: its head and unread body, or the refusal.
asio::awaitable<std::variant<api::CompleteResponse, context::ArchiveRetryResponse>> retry_once(
    const ChatRequest& request, const std::shared_ptr<api::QueueTicket>& ticket,
    const BeforeArchiveRetry& before_retry, const context::ArchiveEchoTiming& timing) {
  // Built before before_retry runs, so a body that cannot be extended is refused without telling
  // the caller of a retry.
  auto body = context::append_discarded_attempt_notice(request.body);
  if (!body) co_return refusal(request, "Cannot construct archive continuation.");
  before_retry();
  log_guard(request, core::LogLevel::warning, "Retrying discarded nonstream archive echo once");
  context::ArchiveRetryRequest retry = retry_request(request, timing);
  retry.body = std::move(*body);
  auto answer = co_await api::unless_ticket_cancelled(
      ticket, context::wait_native_slot_idle(std::move(retry)));
  // The outer layer is empty when the ticket was cancelled; the Result inside tells whether the
  // retry itself worked.
  if (!answer) co_return cancelled(request);
  // A transport failure and a non-success status end alike: the engine's error body is not
  // relayed.
  if (!*answer || !is_success_status((*answer)->head.status)) {
    co_return refusal(request, "Archive continuation retry failed; original history retained.");
  }
  co_return std::move(**answer);
}

asio::awaitable<GuardOutcome> guard_whole_answer(const ChatRequest& request, UpstreamAnswer answer,
                                                 std::shared_ptr<api::QueueTicket> ticket,
                                                 asio::any_io_executor executor,
                                                 BeforeArchiveRetry before_retry,
                                                 context::ArchiveEchoTiming timing) {
  // Head and body are locals because each probe consumes them and a retry fills them again for the
  // next pass.
  HttpResponseHead head = std::move(answer.head);
  auto body = std::make_unique<UpstreamReader>(executor, std::move(answer.body));
  // With an echo each time, attempt 0 probes and retries, attempt 1 probes and breaks to the
  // refusal below. Without an echo, either attempt returns its answer.
  for (std::size_t attempt = 0; attempt < kNonStreamAttempts; ++attempt) {
    auto probe = co_await api::unless_ticket_cancelled(
        ticket, context::validate_archive_echo_prefix(std::move(head), std::move(body), timing));
    if (!probe) co_return cancelled(request);
    // A failed probe is not retried; its detail goes to the log and the client gets a fixed text.
    if (!*probe) {
      log_guard(request, core::LogLevel::error, probe->error());
      co_return refusal(request,
                        "Archive response validation failed before output; continue the current "
                        "task without repeating mutations.");
    }
    if (!(*probe)->echo) {
      // Copied because the next line moves the whole probe outcome away, and relayed takes its
      // head by reference.
      const HttpResponseHead relayed_head = (*probe)->response;
      GuardedAnswer validated = relayed(relayed_head, probed_body(std::move(**probe)));
      // Tells the caller that the answer comes from the second attempt and not from the original
      // request.
      validated.retried = attempt == 1;
      co_return validated;
    }
    // An echo that comes with a tool call is refused without a retry, as is a second echo.
    if (attempt == 1 || (*probe)->tool_call) break;
    auto retried = co_await retry_once(request, ticket, before_retry, timing);
    if (auto* refused = std::get_if<api::CompleteResponse>(&retried)) co_return std::move(*refused);
    auto& response = std::get<context::ArchiveRetryResponse>(retried);
    // Both are needed for the next pass: the old head and reader were moved into the probe.
    head = std::move(response.head);
    body = std::make_unique<UpstreamReader>(executor, std::move(response.body));
  }
  co_return refusal(request, "Archive continuation failed; original history retained.");
}

std::vector<context::ContinuationCandidate> continuation_candidates(const nlohmann::json& body) {
  // Listed in the order they are handed to the stream guard. A candidate that cannot be built is
  // left out, so the list may hold two, one or none.
  std::vector<context::ContinuationCandidate> candidates;
  if (auto reminder = context::append_discarded_attempt_notice(body)) {
    candidates.push_back({"late user reminder", std::move(*reminder)});
  }
  if (auto omitted = context::build_archive_echo_retry(body)) {
    candidates.push_back({"archive notes omitted", std::move(*omitted)});
  }
  return candidates;
}

// start_archive_continuation: marks the engine log's end, then starts the attempt.
context::ContinuationStart continuation_start(const ChatRequest& request,
                                              std::shared_ptr<context::ContinuationStatus> status,
                                              const context::ArchiveEchoTiming& timing) {
  const bool brambledex = request.backend.mode == core::BackendMode::brambledex;
  // Captures its own retry request and not a reference to request, as the stream guard may call
  // this long after guard_stream has returned.
  return [retry = retry_request(request, timing), brambledex,
          status = std::move(status)](context::ContinuationCandidate candidate) {
    // A fresh copy for each candidate keeps the captured template unchanged, so a second attempt
    // does not inherit the first one's body or label.
    context::ArchiveRetryRequest attempt = retry;
    attempt.label = std::string(candidate.label);
    attempt.body = std::move(candidate.body);
    auto start = engine::mark_engine_log_and_continue(
        brambledex, status->log_mark,
        [attempt = std::move(attempt)]() mutable {
          return context::continue_after_archive_echo(std::move(attempt));
        });
    return start();
  };
}

GuardedAnswer guard_stream(const ChatRequest& request, UpstreamAnswer answer,
                           asio::any_io_executor executor, const context::ArchiveEchoTiming& timing) {
  // Shared by three parties: the stream guard, the callback that places the log mark in it, and
  // the caller, who gets it as stream_status.
  auto status = std::make_shared<context::ContinuationStatus>();
  // True from two batch slots on, when the runner may be serving other requests beside this one.
  const bool multi_slot_native = request.backend.mode == core::BackendMode::brambledex &&
                                 request.state->brambledex_batch_slots.load() >= 2;
  ChunkSource body = context::start_archive_echo_guard(
      std::move(answer.body), continuation_candidates(request.body),
      continuation_start(request, status, timing), status, multi_slot_native, std::move(executor),
      timing);
  // Status and content type come from the first answer and are settled before the guard has judged
  // any chunk. Only the body was moved out of answer above, so its head is still intact.
  return relayed(answer.head, std::move(body), std::move(status));
}

}  // namespace

asio::awaitable<StageResult<>> prepare_archive_guard(ChatRequest& request) {
  // If any of these fails, the request passes unchanged and archive_guard is not set.
  if (request.endpoint_kind != core::EndpointKind::chat_completions ||
      !context::messages_contain_archive_record(request.body) || !asks_one_choice(request.body)) {
    co_return StageResult<>{};
  }
  request.archive_guard = true;
  // The policy goes into a separate body; request.body keeps the original until the count below
  // has proved that the new one fits.
  auto guided = context::attach_continuation_policy(request.body);
  if (!guided) {
    co_return std::unexpected(refusal(request, "Cannot safely attach archive continuation policy."));
  }
  // Counts the guided body, so the tokens of the policy itself are included in the fit check.
  auto counted = co_await unless_cancelled(
      request, context::count_input_tokens_for_step(
                   *request.state->http, trim_trailing_slashes(request.backend.base_url), *guided,
                   request.timing.exact_input_count, body_work_executor(request)));
  if (!counted) co_return std::unexpected(cancelled(request));
  // A count that failed is refused just like one that is too high: without an exact number the fit
  // cannot be verified.
  if (!*counted ||
      !context::archive_retry_fits(**counted, output_reserve(request), request.context_window)) {
    co_return std::unexpected(refusal(request,
                                      "Archive continuation policy exceeds verified context "
                                      "budget; original history retained."));
  }
  // From here on the engine request and any retry start from the guided body.
  request.body = std::move(*guided);
  log_guard(request, core::LogLevel::info,
            fmt::format("Pre-inference continuation guidance verified; {} input tokens", **counted));
  co_return StageResult<>{};
}

asio::awaitable<GuardOutcome> guard_archive_answer(const ChatRequest& request,
                                                   UpstreamAnswer answer,
                                                   std::shared_ptr<api::QueueTicket> ticket,
                                                   asio::any_io_executor executor,
                                                   BeforeArchiveRetry before_retry,
                                                   context::ArchiveEchoTiming timing) {
  // The engine's content type decides, not what the client asked for. Only the whole-answer path
  // is awaited here; the stream path returns at once and does its work as the body is read.
  if (context::is_event_stream(answer.head.header("Content-Type"))) {
    co_return guard_stream(request, std::move(answer), std::move(executor), timing);
  }
  co_return co_await guard_whole_answer(request, std::move(answer), std::move(ticket),
                                        std::move(executor), std::move(before_retry), timing);
}

}  // namespace vellumo::chat

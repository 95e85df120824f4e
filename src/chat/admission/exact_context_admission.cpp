/*
 * Decides whether a request fits the context window by comparing its token count plus reserves
 * with request.context_window. The backend's identity is settled first, because the count is asked
 * of the server at the backend's base URL. The count is then taken from the request or fetched and
 * stored there. Requests outside the admission's scope pass untouched, while a count that cannot
 * be obtained refuses the request instead of letting it through unmeasured.
 */
#include "chat/admission/exact_context_admission.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/saturating.h"
#include "chat/cancellable_wait.h"
#include "chat/gates/backend_route.h"
#include "chat/gateway_error.h"
#include "chat/intake/agent_request_kind.h"
#include "chat/intake/request_images.h"
#include "chat/large_body_work.h"
#include "context/counting/exact_input_tokens.h"

namespace vellumo::chat {

namespace {

constexpr std::string_view kLocalQwen4Model = "Qwen4-35B-A3B-Uncensored";
constexpr std::uint64_t kSlidingExtraTokens = 1024;

// An engine port that cannot be read gives false, so the request is refused before any server is
// asked to count.
bool is_managed_engine_backend(const ChatRequest& request) {
  const auto port = request.state->engine_port.read();
  return port && is_managed_engine_base(request.backend.base_url, *port);
}

// The entry is logged before the text is moved into the response; in the other order the log could
// receive an emptied string.
api::CompleteResponse refuse_logged(const ChatRequest& request, http::status status,
                                    std::string text) {
  log_request_event(request,
                    request_entry(request, core::LogLevel::error, "context_admission", text));
  return refuse(request.request_id, status, std::move(text));
}

// The input count, or the refusal that ends the request.
boost::asio::awaitable<StageResult<std::uint64_t>> input_count(ChatRequest& request) {
  // A sliding plan stores its count together with the body it planned, so that body is not counted
  // a second time.
  if (request.context_prompt_tokens) {
    co_return *request.context_prompt_tokens;
  }
  if (request.image_input) {
    // Called for its error alone: the extracted images are dropped, and bad image input becomes a
    // 400 before the native count starts.
    if (auto images = extract_request_images(request.body, true); !images) {
      co_return std::unexpected(
          refuse(request.request_id, http::status::bad_request, images.error()));
    }
  }
  // The result has two layers. An empty outer value means the ticket was cancelled; an empty inner
  // value means the count itself failed.
  auto counted = co_await unless_cancelled(
      request, context::count_input_tokens_for_step(
                   *request.state->http, trim_trailing_slashes(request.backend.base_url),
                   request.body, request.timing.exact_input_count, body_work_executor(request)));
  if (!counted) {
    co_return std::unexpected(operator_cancel_response(*request.state, request.request_id));
  }
  // Zero is handled like a missing count, because otherwise only the reserve would be measured
  // against the window.
  if (!*counted || **counted == 0) {
    log_request_event(request, request_entry(request, core::LogLevel::error, "context_admission",
                                             "Native exact token count unavailable; inference "
                                             "not started"));
    co_return std::unexpected(refuse(request.request_id, http::status::service_unavailable,
                                     "Exact context admission unavailable; original request "
                                     "retained, inference not started"));
  }
  request.context_prompt_tokens = **counted;
  co_return **counted;
}

}  // namespace

std::uint64_t context_need(std::uint64_t input_tokens, std::optional<std::uint64_t> reserve,
                           bool sliding_active) {
  // For 30,000 input tokens, a reserve of 2,048 and a sliding mode this gives 30,000 + 2,048 +
  // 1,024 = 33,072; with no reserve and no sliding it gives 30,001. Saturation keeps a huge client
  // reserve at the maximum, where plain addition would wrap to a small number that seems to fit.
  const std::uint64_t with_reserve = saturating_add(input_tokens, reserve.value_or(1));
  return saturating_add(with_reserve, sliding_active ? kSlidingExtraTokens : 0);
}

bool exact_admission_applies(const ChatRequest& request) {
  // The model name is matched as a case-sensitive substring, so a path or suffix around it still
  // qualifies. The endpoint and backend conditions bind managed agent requests too.
  return request.endpoint_kind == core::EndpointKind::chat_completions &&
         is_managed_engine_mode(request.backend.mode.kind()) &&
         (request.model.find(kLocalQwen4Model) != std::string::npos ||
          is_managed_agent_request(request));
}

boost::asio::awaitable<StageResult<>> admit_by_exact_count(ChatRequest& request) {
  if (!exact_admission_applies(request)) {
    co_return StageResult<>{};
  }
  if (!is_managed_engine_backend(request)) {
    co_return std::unexpected(refuse(request.request_id, http::status::service_unavailable,
                                     "Cannot verify local Qwen4 worker identity"));
  }
  auto counted = co_await input_count(request);
  if (!counted) {
    co_return std::unexpected(std::move(counted.error()));
  }
  const std::uint64_t count = *counted;
  // A need equal to the window is admitted. With a window of 32,768, 31,000 input tokens and no
  // sliding, a reserve of 1,768 passes and 1,769 is refused.
  if (context_need(count, request.requested_output_limit, request.sliding_active) >
      request.context_window) {
    co_return std::unexpected(refuse_logged(
        request, http::status::bad_request,
        fmt::format("Context admission rejected before generation: {} input tokens plus output "
                    "reserve exceed {}; preserve the original conversation and reduce the "
                    "active evidence",
                    count, request.context_window)));
  }
  co_return StageResult<>{};
}

}  // namespace vellumo::chat

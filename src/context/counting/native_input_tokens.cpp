/*
 * Asks the engine for one candidate's token count and sorts each failure into a
 * ContextBudgetError. The chat count URL is asked first. A success is read by count_of, a missing
 * route without a managed tokenizer leads to responses_fallback, a 503 of the managed engine to
 * guard_error, and other statuses become plain HTTP errors. One FailureReading is shared by both
 * exchanges, so time-outs carry the same call number and start.
 */
#include "context/counting/native_input_tokens.h"

#include <algorithm>
#include <limits>

#include "base/json_input.h"
#include "base/json_write.h"
#include "context/counting/count_exchange.h"
#include "context/counting/count_urls.h"
#include "context/counting/responses_input_items.h"
#include "context/echo_guard/guard_refusal.h"

namespace vellumo::context {

namespace {

using Kind = ContextBudgetError::Kind;

// What a failure of the client means for this count: a time-out is the native call running out
// of time, anything else `otherwise`.
class FailureReading {
 public:
  FailureReading(std::uint32_t calls, Clock::MonotonicPoint started)
      : calls_(calls), started_(started) {}

  // The elapsed time runs from the start of the planner run, not from this request, so it can be
  // far longer than the request's own time-out.
  ContextBudgetError operator()(const std::string& failure, Kind otherwise) const {
    if (failure != kRequestTimedOut) return ContextBudgetError::of(otherwise);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        system_clock().monotonic_now() - started_);
    // Clamped before the unsigned cast, where -1 ms would turn into 18446744073709551615.
    const auto elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
    return ContextBudgetError::timeout("native_call", calls_, elapsed_ms);
  }

 private:
  std::uint32_t calls_;
  Clock::MonotonicPoint started_;
};

// The count of a successful reply; a body cut short by the time-out is the native call running
// out of time, one cut short otherwise is no usable answer.
NativeCount count_of(const CountReply& reply, const FailureReading& failure) {
  if (!reply.body) {
    return std::unexpected(failure(reply.body.error(), Kind::TokenizerInvalidResponse));
  }
  const auto tokens = reported_input_tokens(*reply.body);
  // Without the upper bound the narrowing below would wrap: 4294967296 would be answered as 0
  // tokens.
  if (!tokens || *tokens > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(ContextBudgetError::of(Kind::TokenizerInvalidResponse));
  }
  return static_cast<std::uint32_t>(*tokens);
}

ContextBudgetError http_error(int status) {
  return ContextBudgetError::http(static_cast<std::uint16_t>(status));
}

// A 503 of the managed engine: its guard code's fixed text, or TokenizerHttp(503).
ContextBudgetError guard_error(const Result<std::string>& body) {
  using nlohmann::json;
  // A guard refusal can only be told from its body, so a body that was not read whole leaves just
  // the status.
  if (!body) return http_error(503);
  const auto reply = parse_json_input(*body);
  // The object checks come before value(), which throws on any other JSON type. A reply that is no
  // object and a missing "error" both end as null here and fall through to the plain 503.
  const json error = reply && reply->is_object() ? reply->value("error", json()) : json();
  const json code = error.is_object() ? error.value("code", json()) : json();
  if (!code.is_string()) return http_error(503);
  // `error` is known to be an object at this point, since only then can `code` be a string. A
  // "message" that is not a string is passed on as none, leaving the code to decide alone.
  const json message = error.value("message", json());
  const auto text = guard_refusal_text(
      code.get<std::string>(),
      message.is_string() ? std::optional<std::string_view>(message.get_ref<const std::string&>())
                          : std::nullopt);
  return text ? ContextBudgetError::resource_refusal(*text) : http_error(503);
}

boost::asio::awaitable<NativeCount> responses_fallback(HttpClient& client,
                                                       const std::string& count_url,
                                                       std::chrono::milliseconds timeout,
                                                       const nlohmann::json& candidate,
                                                       FailureReading failure) {
  // The candidate is converted and serialised inline, on the thread that runs the coroutine, and
  // only once the chat route has proved missing.
  HttpRequest request =
      count_request(responses_count_url(count_url), to_compact(to_responses_input_items(candidate)),
                    std::nullopt, timeout);
  auto reply = co_await exchange_count(client, std::move(request));
  if (!reply) co_return std::unexpected(failure(reply.error(), Kind::TokenizerUnavailable));
  if (!is_success_status(reply->status)) co_return std::unexpected(http_error(reply->status));
  // The fallback's reply counts only when read whole, whatever cut it short.
  if (!reply->body) {
    // A time-out in the middle of this body is therefore TokenizerInvalidResponse, while the first
    // exchange reports the same event as TokenizerTimeout.
    co_return std::unexpected(ContextBudgetError::of(Kind::TokenizerInvalidResponse));
  }
  co_return count_of(*reply, failure);
}

}  // namespace

boost::asio::awaitable<NativeCount> native_input_tokens(
    HttpClient& client, std::string count_url, std::chrono::milliseconds timeout,
    std::string candidate_bytes, std::optional<std::string> managed_tokenizer,
    const nlohmann::json& candidate, std::uint32_t tokenizer_calls, Clock::MonotonicPoint started) {
  const FailureReading failure(tokenizer_calls, started);
  // Kept as a flag because the token itself is moved into the request on the next line, and both
  // later branches depend on it.
  const bool managed = managed_tokenizer.has_value();
  HttpRequest request =
      count_request(count_url, std::move(candidate_bytes), std::move(managed_tokenizer), timeout);
  auto reply = co_await exchange_count(client, std::move(request));
  if (!reply) co_return std::unexpected(failure(reply.error(), Kind::TokenizerUnavailable));
  if (is_success_status(reply->status)) co_return count_of(*reply, failure);
  if (lacks_count_endpoint(reply->status) && !managed) {
    // The fallback takes `count_url` by reference, which holds because this frame stays suspended,
    // with its locals alive, until the fallback ends.
    auto fallback = co_await responses_fallback(client, count_url, timeout, candidate, failure);
    co_return fallback;
  }
  // Only the managed engine's 503 is searched for a guard code; from any other engine it stays a
  // plain HTTP error.
  if (reply->status == 503 && managed) co_return std::unexpected(guard_error(reply->body));
  co_return std::unexpected(http_error(reply->status));
}

}  // namespace vellumo::context

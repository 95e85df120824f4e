#pragma once
// One native count of the sliding planner: the engine's input tokens for one candidate request,
// asked at the chat count endpoint with one fallback to the Responses count endpoint, and the
// managed engine's guard refusals read into their fixed texts. Nothing is retried or logged here.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/http_client/http_client.h"
#include "context/counting/context_budget_error.h"

namespace vellumo::context {

using NativeCount = std::expected<std::uint32_t, ContextBudgetError>;

// POSTs `candidate_bytes` (the serialised `candidate`) to `count_url` under `timeout`, with
// `managed_tokenizer` as bearer token when present, and answers the reply's "input_tokens"
// (1 to 4294967295). Errors: TokenizerTimeout "native_call" (with `tokenizer_calls` and the
// milliseconds since `started`), TokenizerUnavailable (not sent, no reply), TokenizerHttp,
// TokenizerResource (a guard refusal of the managed engine), TokenizerInvalidResponse.
// Without `managed_tokenizer`, a 404 or 405 is asked once more at the Responses count URL with
// the candidate converted by to_responses_input_items and no credential.
// REQUIRES: `client` and `candidate` outlive the await.
boost::asio::awaitable<NativeCount> native_input_tokens(
    HttpClient& client, std::string count_url, std::chrono::milliseconds timeout,
    std::string candidate_bytes, std::optional<std::string> managed_tokenizer,
    const nlohmann::json& candidate, std::uint32_t tokenizer_calls, Clock::MonotonicPoint started);

}  // namespace vellumo::context

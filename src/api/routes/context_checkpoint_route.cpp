#include "api/routes/context_checkpoint_route.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "agents/disk_recall_key.h"
#include "agents/harness_proof.h"
#include "agents/harness_scope.h"
#include "agents/request_header_text.h"
#include "api/json_response.h"
#include "base/http_client/http_client.h"
#include "base/json_input.h"
#include "base/json_strict.h"
#include "base/json_write.h"
#include "chat/gateway_error.h"
#include "chat/intake/request_inspection.h"
#include "core/settings/backend_config.h"

namespace vellumo::api {

namespace {

constexpr std::size_t kSelectorByteLimit = 1024;
constexpr char kScopeHeader[] = "X-Vellumo-Context-Scope";
constexpr std::string_view kUnverifiedScope = "Verified harness scope required";
constexpr std::string_view kCheckpointUnavailable =
    "Checkpoint unavailable or failed verification";

using RunnerCall = std::expected<vellumo::HttpRequest, CompleteResponse>;

RunnerCall refusal(http::status status, std::string_view text) {
  return std::unexpected(chat::error_response(status, text));
}

// The scope digest of the caller's verified harness session; none when a harness header is
// missing or unreadable, the proof does not verify or the digest is refused. The reason is
// dropped: the caller is never told which check failed.
std::optional<std::string> verified_scope_digest(const http::fields& headers) {
  const auto harness = agents::readable_header(headers, "x-vellumo-harness");
  const auto session_id = agents::readable_header(headers, "x-vellumo-session-id");
  const auto proof = agents::readable_header(headers, "x-vellumo-session-proof");
  if (!harness || !session_id || !proof) {
    return std::nullopt;
  }
  const auto scope = agents::verify_harness_proof(*harness, *session_id,
                                                  agents::kFixedLocalModelFileName, *proof);
  if (!scope) {
    return std::nullopt;
  }
  auto digest = agents::disk_recall_key_digest(*scope);
  if (!digest) {
    return std::nullopt;
  }
  return std::move(*digest);
}

// The selector of a body within the size limit; none for a larger body, which is not parsed.
std::optional<CheckpointSelector> bounded_selector(std::string_view body) {
  if (body.size() > kSelectorByteLimit) {
    return std::nullopt;
  }
  return read_checkpoint_selector(body);
}

// The API key of the backend configuration when it selects the managed BrambleDex runtime at
// its fixed base with a key; none otherwise or when the lock is poisoned.
std::optional<std::string> managed_runtime_key(const core::RuntimeState& state) {
  auto key = state.backend_config.read(
      [](const core::BackendConfig& config) -> std::optional<std::string> {
        if (config.mode != core::BackendMode::brambledex ||
            config.base_url != core::kBrambleDexBaseUrl || config.api_key.empty()) {
          return std::nullopt;
        }
        return config.api_key;
      });
  if (!key) {
    return std::nullopt;
  }
  return std::move(*key);
}

// The runner request for `selector`: the scope's list without a receipt, one checkpoint with it.
vellumo::HttpRequest runner_request(const CheckpointSelector& selector, std::string api_key,
                                    std::string scope_digest, std::chrono::milliseconds timeout) {
  vellumo::HttpRequest request;
  request.url = std::string(core::kBrambleDexBaseUrl);
  request.headers.push_back({kScopeHeader, std::move(scope_digest)});
  if (selector.receipt) {
    request.method = "POST";
    request.url += "/context/checkpoint";
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = to_compact(nlohmann::json{{"receipt", *selector.receipt}});
  } else {
    request.url += "/context/checkpoints";
  }
  request.timeout = timeout;
  request.bearer_token = std::move(api_key);
  return request;
}

// The checks of a call, in the route's order, up to the request it sends to the runner.
RunnerCall prepare_runner_call(const core::RuntimeState& state, const HttpRequest& request,
                               std::chrono::milliseconds timeout) {
  if (!chat::peer_is_loopback(request.peer_ip())) {
    return refusal(http::status::forbidden, "Context recovery requires a loopback client");
  }
  auto scope_digest = verified_scope_digest(request.headers);
  if (!scope_digest) {
    return refusal(http::status::forbidden, kUnverifiedScope);
  }
  const auto selector = bounded_selector(request.body);
  if (!selector) {
    return refusal(http::status::bad_request, "Invalid checkpoint selector");
  }
  auto api_key = managed_runtime_key(state);
  if (!api_key) {
    return refusal(http::status::service_unavailable,
                   "Context recovery requires the managed runtime");
  }
  if (selector->receipt && !is_checkpoint_receipt(*selector->receipt)) {
    return refusal(http::status::bad_request, "Invalid checkpoint receipt");
  }
  return runner_request(*selector, std::move(*api_key), std::move(*scope_digest), timeout);
}

// The caller's answer for what the runner replied.
CompleteResponse answer_runner_reply(const Result<vellumo::HttpResponse>& reply) {
  if (!reply) {
    return chat::error_response(http::status::service_unavailable,
                                "Checkpoint service unavailable");
  }
  if (reply->status < 200 || reply->status > 299) {
    return chat::error_response(
        reply->status == 404 ? http::status::not_found : http::status::service_unavailable,
        kCheckpointUnavailable);
  }
  const auto checkpoints = parse_json_input(reply->body);
  if (!checkpoints) {
    return chat::error_response(http::status::bad_gateway, "Invalid checkpoint response");
  }
  CompleteResponse answer = json_response(http::status::ok, *checkpoints);
  answer.headers.set(http::field::cache_control, "no-store");
  return answer;
}

constexpr std::size_t kReceiptLength = 32;
constexpr char kReceiptKey[] = "receipt";

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

boost::asio::awaitable<Response> context_checkpoint_handler(
    std::shared_ptr<core::RuntimeState> state, HttpRequest request,
    std::chrono::milliseconds timeout) {
  auto call = prepare_runner_call(*state, request, timeout);
  if (!call) {
    co_return std::move(call.error());
  }
  const Result<vellumo::HttpResponse> reply = co_await state->http->request(std::move(*call));
  co_return answer_runner_reply(reply);
}

std::optional<CheckpointSelector> read_checkpoint_selector(std::string_view body) {
  const auto parsed = parse_strict(body);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  CheckpointSelector selector;
  for (const auto& [key, value] : parsed->items()) {
    if (key != kReceiptKey || !(value.is_string() || value.is_null())) {
      return std::nullopt;
    }
    if (value.is_string()) {
      selector.receipt = value.get<std::string>();
    }
  }
  return selector;
}

bool is_checkpoint_receipt(std::string_view receipt) {
  return receipt.size() == kReceiptLength && std::ranges::all_of(receipt, is_lower_hex_digit);
}

}  // namespace vellumo::api

/*
 * Sends a request once more to the engine on the loopback address after its reply echoed a record.
 * continue_after_archive_echo logs, checks the load state and window, and calls
 * wait_native_slot_idle, which keeps a fixed order: base check, generation check, slot wait, token
 * count, send. The first failure ends the sequence with its text, so nothing is posted to the chat
 * endpoint until the earlier steps have passed. The helpers keep no state of their own; they read
 * the one ArchiveRetryRequest that the running coroutine owns.
 */
#include "context/echo_guard/archive_echo_retry.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/json_input.h"
#include "base/saturating.h"
#include "base/utf8.h"
#include "chat/archive_continuation_error.h"
#include "chat/forwarding/upstream_request.h"
#include "context/counting/exact_input_tokens.h"
#include "core/inference_log/inference_log.h"

namespace vellumo::context {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kBudgetMargin = 1024;

bool is_brambledex(const ArchiveRetryRequest& retry) { return retry.base_url == kBrambleDexBase; }

// The key for the engine's own endpoints: only the BrambleDex runner takes one there.
std::optional<std::string> engine_key(const ArchiveRetryRequest& retry) {
  if (is_brambledex(retry) && !retry.api_key.empty()) return retry.api_key;
  return std::nullopt;
}

Result<void> check_local_base(std::string_view base_url) {
  const auto url = boost::urls::parse_uri(base_url);
  if (!url) return std::unexpected("invalid local backend");
  // The parsed parts are compared, not a text prefix, so a longer host name that merely begins
  // with these digits is refused; so is "localhost", as the host is compared as written.
  if (url->scheme() != "http" || url->encoded_host() != "127.0.0.1" || url->has_userinfo()) {
    return std::unexpected("non-local archive retry refused");
  }
  return {};
}

// Idle: a 2xx whose body is a non-empty array of slots that each say "is_processing": false.
bool slots_all_idle(const Result<HttpResponse>& answer) {
  // A failed or non-2xx query reads as busy, so wait_slots_idle keeps polling through it instead
  // of giving up.
  if (!answer || !is_success_status(answer->status)) return false;
  const auto slots = parse_json_input(answer->body);
  if (!slots || !slots->is_array() || slots->empty()) return false;
  for (const auto& slot : *slots) {
    if (!slot.is_object()) return false;
    const auto processing = slot.find("is_processing");
    // A missing flag, null or 0 counts as busy; the JSON value false alone means idle.
    if (processing == slot.end() || *processing != false) return false;
  }
  return true;
}

asio::awaitable<Result<void>> wait_slots_idle(const ArchiveRetryRequest& retry) {
  const auto deadline = std::chrono::steady_clock::now() + retry.timing.slot_idle;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    HttpRequest query;
    query.url = archive_slots_url(retry.base_url);
    query.timeout = retry.timing.slot_query;
    query.bearer_token = engine_key(retry);
    if (slots_all_idle(co_await retry.http->request(std::move(query)))) co_return Result<void>{};
    // Tested after the query, so one query runs even with a zero slot_idle, and the last pause and
    // query may end past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return std::unexpected("native slot did not become idle after archive cancellation");
    }
    pause.expires_after(retry.timing.slot_poll);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<Result<void>> check_budget(const ArchiveRetryRequest& retry) {
  const auto count = co_await count_input_tokens_exact(
      *retry.http, retry.base_url, engine_key(retry), retry.body, retry.count_timeout);
  if (!count) {
    // Two error names of the counter get their own text; any other is reported as a tokenizer
    // refusal.
    if (count.error() == "invalid_response") co_return std::unexpected("missing exact input count");
    if (count.error() == "transport") co_return std::unexpected("transport unavailable");
    co_return std::unexpected("archive retry tokenizer rejected");
  }
  if (!archive_retry_fits(*count, retry.output_reserve, retry.context_window)) {
    co_return std::unexpected("archive retry context budget exceeded");
  }
  co_return Result<void>{};
}

asio::awaitable<Result<ArchiveRetryResponse>> send_retry(const ArchiveRetryRequest& retry) {
  chat::UpstreamCredentials credentials{.runtime_generation = std::nullopt,
                                        .sliding_mode = {},
                                        .recall_key = std::nullopt,
                                        .api_key = retry.api_key};
  if (is_brambledex(retry)) {
    credentials.runtime_generation = retry.runtime_generation;
  }
  HttpRequest request = chat::build_upstream_request(
      retry.base_url + "/chat/completions", credentials, chat::upstream_body_text(retry.body, 0));
  auto stream = co_await retry.http->stream(std::move(request));
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  // The head is awaited before the stream moves into the answer. Its status is not examined, so a
  // 500 also comes back as a response and not as an error.
  auto head = co_await stream->headers();
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return ArchiveRetryResponse{std::move(*head), std::move(*stream)};
}

// The model the request was planned for is still the one loaded, with the same window.
bool same_model(core::RuntimeState& state, std::uint32_t context_window) {
  if (state.load_busy.load() != 0 || state.model_loaded.load() == 0) return false;
  // An unset window reads as 0; should the request also carry 0, the retry still fails later,
  // since archive_retry_fits needs a window above 1024.
  return state.context_window.get().value_or(0) == context_window;
}

void log_retry(const ArchiveRetryRequest& retry, core::LogLevel level, std::string message) {
  core::push_inference_event(
      *retry.state,
      core::InferenceLogEntry(retry.request_id, level, "archive_echo", std::move(message)));
}

}  // namespace

std::string archive_slots_url(std::string_view base_url) {
  // The BrambleDex base keeps its "/v1" and gives "/v1/slots"; another base ending in ":8080/v1"
  // gives ":8080/slots", and one without "/v1" is used whole.
  if (base_url == kBrambleDexBase) return std::string(base_url) + "/slots";
  return std::string(base_url.substr(0, base_url.find("/v1"))) + "/slots";
}

bool archive_retry_fits(std::uint64_t tokens, std::uint64_t output_reserve,
                        std::uint32_t context_window) {
  // With 6000 tokens and a reserve of 1168 the sum is 8192 and fits a window of 8192; 6001 tokens
  // do not. Saturation keeps a huge reserve from wrapping round to a small sum.
  return tokens != 0 &&
         saturating_add(saturating_add(tokens, output_reserve), kBudgetMargin) <= context_window;
}

// Takes the request by value: the helpers hold references to it across their awaits, and this
// coroutine's frame keeps it alive.
asio::awaitable<Result<ArchiveRetryResponse>> wait_native_slot_idle(ArchiveRetryRequest retry) {
  if (auto local = check_local_base(retry.base_url); !local) {
    co_return std::unexpected(std::move(local.error()));
  }
  // A BrambleDex retry without the runtime generation would be refused by the runner anyway:
  // it fails before the slot wait and the count.
  if (is_brambledex(retry) && !retry.runtime_generation) {
    co_return std::unexpected(std::string(chat::missing_runtime_generation));
  }
  if (auto idle = co_await wait_slots_idle(retry); !idle) {
    co_return std::unexpected(std::move(idle.error()));
  }
  if (auto budget = co_await check_budget(retry); !budget) {
    co_return std::unexpected(std::move(budget.error()));
  }
  co_return co_await send_retry(retry);
}

asio::awaitable<Result<ArchiveRetryResponse>> continue_after_archive_echo(
    ArchiveRetryRequest retry) {
  log_retry(retry, core::LogLevel::warning,
            fmt::format("Archive echo blocked before any generated output; attempting internal "
                        "continuation ({})",
                        retry.label));
  // Starts as the refusal, which stands when same_model says no; otherwise the retry's own result
  // overwrites it.
  Result<ArchiveRetryResponse> response =
      std::unexpected("model changed before archive continuation");
  if (same_model(*retry.state, retry.context_window)) {
    response = co_await wait_native_slot_idle(retry);
  }
  if (!response) {
    log_retry(retry, core::LogLevel::error, response.error());
  }
  co_return response;
}

}  // namespace vellumo::context

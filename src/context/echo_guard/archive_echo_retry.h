#pragma once
// The native retry of a request whose reply echoed a historical record: only against the local
// engine, once its slots are idle (the discarded attempt may still occupy them), and only when
// the retry body fits the context window by the engine's own count.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "context/echo_guard/archive_echo_timing.h"
#include "core/runtime_state.h"

namespace vellumo::context {

// The BrambleDex runner's base URL.
inline constexpr std::string_view kBrambleDexBase = "http://127.0.0.1:51436/v1";

// The inputs of one native retry, copied from the request when its attempts are made.
struct ArchiveRetryRequest {
  std::string request_id;                         // for log entries
  std::string label;                              // continuation attempts only
  std::shared_ptr<HttpClient> http;               // the shared client
  std::shared_ptr<core::RuntimeState> state;      // continuation attempts only
  std::string base_url;                           // trimmed, without trailing "/"
  std::string api_key;                            // possibly empty
  std::optional<std::string> runtime_generation;  // sent with the original request
  nlohmann::json body;                            // the request body to send
  std::uint64_t output_reserve = 0;               // planned output tokens, 0 when none
  std::uint32_t context_window = 0;               // the window the request was planned for
  ArchiveEchoTiming timing;                       // the slot wait
  std::chrono::milliseconds count_timeout{std::chrono::seconds{45}};  // Timing::exact_input_count
};

// The engine's answer to a retry: its head and its unread body, whatever its status.
struct ArchiveRetryResponse {
  HttpResponseHead head;
  HttpStream body;
};

// The slots URL of `base_url`: "{base}/slots" for the BrambleDex base, else the base cut
// before its first "/v1" followed by "/slots". Pure.
std::string archive_slots_url(std::string_view base_url);

// Whether `tokens` plus `output_reserve` plus 1024 (saturating) stays within `context_window`
// and `tokens` is above 0. Pure.
bool archive_retry_fits(std::uint64_t tokens, std::uint64_t output_reserve,
                        std::uint32_t context_window);

// Checks that the base is http://127.0.0.1 (any port, no user info) and that a BrambleDex
// retry carries its runtime generation, waits until every slot
// of the engine reports "is_processing": false (polled every slot_poll, each query bounded by
// slot_query, for at most slot_idle), checks the exact count
// against the window, and POSTs the body to "{base}/chat/completions" (streamed). Errors:
// "invalid local backend", "non-local archive retry refused", "native slot did not become idle
// after archive cancellation", "missing exact input count", "transport unavailable", "archive
// retry tokenizer rejected", "archive retry context budget exceeded", "missing original
// runtime generation", or the HTTP client's text. The caller races it against the request's
// cancellation. REQUIRES: `retry.http` set.
boost::asio::awaitable<Result<ArchiveRetryResponse>> wait_native_slot_idle(
    ArchiveRetryRequest retry);

// One continuation attempt of a guarded stream: logs the attempt (warning, stage
// "archive_echo", with the label), refuses with "model changed before archive continuation"
// when a load runs, no model is loaded or the configured context window is no longer the
// request's, then runs wait_native_slot_idle; an error is logged (error, stage
// "archive_echo") and answered. REQUIRES: `retry.state` and `retry.http` set.
boost::asio::awaitable<Result<ArchiveRetryResponse>> continue_after_archive_echo(
    ArchiveRetryRequest retry);

}  // namespace vellumo::context

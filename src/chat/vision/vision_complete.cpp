/*
 * Answers a client's question about an image by one call to the outside Vision endpoint.
 * handle_vision_complete() takes a request id and an admission, has prepare_vision_call() turn the
 * settings and the raw body into a VisionCall, awaits the POST and passes the reply to
 * answer_vision_reply(). The preparing functions give either a value or a finished refusal, which
 * their caller returns untouched. The request id ties the log entries to the answer.
 */
#include "chat/vision/vision_complete.h"

#include <expected>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/json_response.h"
#include "base/json_input.h"
#include "base/json_write.h"
#include "base/utf8.h"
#include "chat/gateway_error.h"
#include "chat/relay/prompt_chars.h"
#include "chat/vision/vision_complete_body.h"
#include "chat/vision/vl_endpoint_request.h"
#include "chat/vision/vl_endpoint_url.h"
#include "core/inference_log/inference_log.h"

namespace vellumo::chat {

namespace {

using core::LogLevel;

// What a call sends once the settings and the body have passed.
struct VisionCall {
  std::string url;
  std::string api_key;
  // Kept beside the body, as is the prompt, because vision_complete_answer() needs both once the
  // reply is in.
  std::string model;
  std::string prompt;
  nlohmann::json body;
};

std::uint16_t status_number(http::status status) { return static_cast<std::uint16_t>(status); }

// An entry of this endpoint's log, stage "vision".
void log_vision(core::RuntimeState& state, const std::string& request_id, LogLevel level,
                std::optional<std::uint16_t> status, std::string message,
                std::optional<std::uint64_t> elapsed_ms = std::nullopt) {
  core::InferenceLogEntry entry(request_id, level, "vision", std::move(message));
  entry.status_code = status;
  entry.elapsed_ms = elapsed_ms;
  core::push_inference_event(state, std::move(entry));
}

// A refusal logged as an error with its own status.
api::CompleteResponse refuse_logged(core::RuntimeState& state, const std::string& request_id,
                                    http::status status, std::string log_message,
                                    std::string answer) {
  // Log and client get separate texts: the log may stay terse while the answer tells the client
  // what to send or set.
  log_vision(state, request_id, LogLevel::error, status_number(status), std::move(log_message));
  return refuse(request_id, status, std::move(answer));
}

// The client's question from the raw body, or the refusal of a body without one.
std::expected<VisionQuestion, api::CompleteResponse> read_question(core::RuntimeState& state,
                                                                   const std::string& request_id,
                                                                   const std::string& raw_body) {
  const auto body = parse_json_input(raw_body);
  if (!body) {
    const std::string text = "Invalid JSON: " + body.error();
    return std::unexpected(refuse_logged(state, request_id, http::status::bad_request, text, text));
  }
  auto question = read_vision_question(*body);
  if (!question) {
    return std::unexpected(refuse_logged(state, request_id, http::status::bad_request,
                                         "No image_b64 in request body",
                                         "Request body must include image_b64 (base64 JPEG/PNG)"));
  }
  return std::move(*question);
}

// The settings and the body, checked in the endpoint's order, turned into the call to send.
std::expected<VisionCall, api::CompleteResponse> prepare_vision_call(core::RuntimeState& state,
                                                                     const std::string& request_id,
                                                                     const std::string& raw_body) {
  // A copy of the settings, which is why the key can be moved out of it further down.
  auto config = state.vl_config.get();
  if (!config) {
    return std::unexpected(
        refuse(request_id, http::status::internal_server_error, "VL config lock failed"));
  }
  if (!config->enabled) {
    return std::unexpected(refuse_logged(
        state, request_id, http::status::bad_request, "VL API not enabled",
        "VL API is not enabled. Open Vellumo Settings → Vision and enter endpoint, API key and "
        "model."));
  }
  // An endpoint of nothing but whitespace counts as unset. Both settings checks come before the
  // body is parsed, so a request with bad JSON is told about missing settings first.
  if (trim_unicode_whitespace(config->endpoint).empty()) {
    return std::unexpected(refuse_logged(
        state, request_id, http::status::bad_request, "VL endpoint or API key not configured",
        "VL endpoint is not configured in Vellumo Vision Settings."));
  }
  auto question = read_question(state, request_id, raw_body);
  if (!question) {
    return std::unexpected(std::move(question.error()));
  }
  // A model named in the request wins over the configured one.
  std::string model = question->model.value_or(config->model);
  // Only the prompt's length is logged, not its text.
  log_vision(state, request_id, LogLevel::info, std::nullopt,
             "Calling external VL API • model=" + model +
                 " • prompt=" + std::to_string(text_char_count(question->prompt)) + " chars");
  auto url = normalize_vl_chat_url(config->endpoint);
  if (!url) {
    return std::unexpected(refuse(request_id, http::status::bad_request, std::move(url.error())));
  }
  // Must come before the moves below, which empty the model and the prompt it reads.
  nlohmann::json chat_body = vision_chat_body(*question, model);
  return VisionCall{.url = std::move(*url),
                    .api_key = std::move(config->api_key),
                    .model = std::move(model),
                    .prompt = std::move(question->prompt),
                    .body = std::move(chat_body)};
}

// The answer to the client for what the Vision endpoint replied.
api::CompleteResponse answer_vision_reply(core::RuntimeState& state, const std::string& request_id,
                                          const VisionCall& call,
                                          const Result<vellumo::HttpResponse>& reply,
                                          std::uint64_t elapsed_ms) {
  // No reply at all means the transport failed; an HTTP error status still arrives as a reply and
  // is handled next.
  if (!reply) {
    return refuse_logged(state, request_id, http::status::bad_gateway,
                         "External VL API request failed: " + reply.error(),
                         "External VL API unavailable: " + reply.error());
  }
  const std::string status = std::to_string(reply->status);
  // The log entry carries the endpoint's own status, the client gets a 502: a 302 or a 429 is
  // logged under that number and quoted in the answer's text.
  if (reply->status < 200 || reply->status > 299) {
    log_vision(state, request_id, LogLevel::error, static_cast<std::uint16_t>(reply->status),
               "External VL API returned HTTP " + status);
    return refuse(request_id, http::status::bad_gateway,
                  "External VL API error (HTTP " + status + "): " + reply->body);
  }
  // A 2xx reply whose body is not JSON is a failure of the endpoint, so it too becomes a 502; the
  // parser's message goes to the log only.
  const auto parsed = parse_json_input(reply->body);
  if (!parsed) {
    return refuse_logged(state, request_id, http::status::bad_gateway,
                         "External VL API returned invalid JSON: " + parsed.error(),
                         "External VL API returned invalid response");
  }
  const std::string answer = vision_answer_text(*parsed);
  // The elapsed time goes in twice, as readable text and as the entry's own field.
  log_vision(state, request_id, LogLevel::success, static_cast<std::uint16_t>(reply->status),
             "External VL API answered • " + std::to_string(text_char_count(answer)) + " chars • " +
                 std::to_string(elapsed_ms) + "ms",
             elapsed_ms);
  return with_request_id(
      api::json_response(http::status::ok,
                         vision_complete_answer(answer, call.prompt, call.model, elapsed_ms)),
      request_id);
}

}  // namespace

// `clock` is a reference used after the await, so it must outlive the coroutine; the state and the
// body are held by value in its frame.
boost::asio::awaitable<api::Response> handle_vision_complete(
    std::shared_ptr<core::RuntimeState> state, std::string body, std::chrono::milliseconds timeout,
    const Clock& clock) {
  // Taken before admission so that a busy refusal has an id as well.
  const std::string request_id = state->next_request_id();
  // The elapsed time starts here and so includes the preparation, not just the wait for the
  // endpoint.
  const Clock::MonotonicPoint arrived = clock.monotonic_now();
  // The guard stays in this frame across the await, so the call counts as in flight until the
  // coroutine ends, whether by an answer, an early refusal or the frame being destroyed. Dropping
  // it earlier would let more calls in than the limit allows.
  auto admitted = admit_vision_call(state, request_id);
  if (!admitted) {
    // The error is the count seen: with three in flight the log reads "3 concurrent calls, max 3".
    const std::string seen = std::to_string(admitted.error());
    log_vision(
        *state, request_id, LogLevel::error, status_number(http::status::service_unavailable),
        "Vision API busy: " + seen + " concurrent calls, max " + std::to_string(kVisionCallLimit));
    co_return refuse(request_id, http::status::service_unavailable,
                     "Vision API busy (" + seen + " concurrent calls). Retry after a few seconds.");
  }
  auto call = prepare_vision_call(*state, request_id, body);
  if (!call) {
    co_return std::move(call.error());
  }
  // The body is written to text only now; `call` stays alive because its prompt and model go into
  // the answer.
  const Result<vellumo::HttpResponse> reply = co_await state->http->request(
      vl_post_json_request(call->url, to_compact(call->body), call->api_key, timeout));
  const std::uint64_t elapsed_ms = vellumo::elapsed_ms(clock, arrived);
  co_return answer_vision_reply(*state, request_id, *call, reply, elapsed_ms);
}

std::expected<RequestGuard, std::uint64_t> admit_vision_call(
    std::shared_ptr<core::RuntimeState> state, std::string request_id) {
  return RequestGuard::enter_below(std::move(state), std::move(request_id), kVisionCallLimit);
}

}  // namespace vellumo::chat

/*
 * Counts a request's input tokens over HTTP and reduces the outcome to a number or a short error
 * text. The chat URL is asked first; its reply is the answer unless the call has no key and the
 * status says that route is missing, in which case the Responses URL is asked once. Both replies
 * are read by the same count_of, so either route fails with the same texts.
 */
#include "context/counting/exact_input_tokens.h"

#include "base/blocking_call.h"
#include "base/json_write.h"
#include "context/counting/count_exchange.h"
#include "context/counting/count_urls.h"
#include "context/counting/responses_input_items.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::context {

namespace {

// The status is judged before the body, so a 500 with an unreadable body is "http:500" and not
// "invalid_response".
Result<std::uint64_t> count_of(const Result<CountReply>& reply) {
  if (!reply) return fail("transport");
  if (!is_success_status(reply->status)) return fail("http:" + std::to_string(reply->status));
  const auto tokens = reply->body ? reported_input_tokens(*reply->body) : std::nullopt;
  if (!tokens) return fail("invalid_response");
  return *tokens;
}

}  // namespace

boost::asio::awaitable<Result<std::uint64_t>> count_input_tokens_exact(
    HttpClient& client, std::string base_url, std::optional<std::string> key,
    const nlohmann::json& body, std::chrono::milliseconds timeout,
    std::optional<boost::asio::any_io_executor> body_work) {
  const std::string chat_url = chat_count_url(base_url);
  // Noted before `key` is moved into the first request, as the fallback decision comes after that
  // move.
  const bool keyed = key.has_value();
  // The lambdas capture by reference: the awaiting frame outlives them (run_blocking).
  std::string chat_text =
      co_await run_blocking_or_inline(body_work, [&body] { return to_compact(body); });
  HttpRequest chat = count_request(chat_url, std::move(chat_text), std::move(key), timeout);
  auto reply = co_await exchange_count(client, std::move(chat));
  // A keyed call ends here even on a 404, answering "http:404". `!reply` has to be tested before
  // the status is read.
  if (keyed || !reply || !lacks_count_endpoint(reply->status)) co_return count_of(reply);
  // Converted only now, so a body the chat route can count never pays for the conversion.
  std::string responses_text = co_await run_blocking_or_inline(
      body_work, [&body] { return to_compact(to_responses_input_items(body)); });
  HttpRequest responses = count_request(responses_count_url(chat_url), std::move(responses_text),
                                        std::nullopt, timeout);
  auto fallback = co_await exchange_count(client, std::move(responses));
  co_return count_of(fallback);
}

boost::asio::awaitable<Result<std::uint64_t>> count_input_tokens_for_step(
    HttpClient& client, std::string base_url, const nlohmann::json& body,
    std::chrono::milliseconds timeout, std::optional<boost::asio::any_io_executor> body_work) {
  auto count = co_await count_input_tokens_exact(client, std::move(base_url), std::nullopt, body,
                                                 timeout, std::move(body_work));
  co_return count;
}

}  // namespace vellumo::context

#pragma GCC diagnostic pop

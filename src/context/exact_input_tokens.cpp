/*
 * Asks a server over HTTP how many input tokens a request body has, first at the chat count
 * address and, when a keyless call finds no such endpoint there, once more at the responses
 * address. Both paths end in the same conversion to a count or a short error text.
 */
#include "context/exact_input_tokens.h"

#include "base/json_write.h"
#include "context/count_exchange.h"
#include "context/count_urls.h"
#include "context/responses_input_items.h"

namespace vellumo::context {

namespace {

Result<std::uint64_t> count_of(const Result<CountReply>& reply) {
  // The order matters, since status and body exist only once a reply arrived.
  if (!reply) return fail("transport");
  if (!is_success_status(reply->status)) return fail("http:" + std::to_string(reply->status));
  const auto tokens = reply->body ? reported_input_tokens(*reply->body) : std::nullopt;
  if (!tokens) return fail("invalid_response");
  return *tokens;
}

}  // namespace

boost::asio::awaitable<Result<std::uint64_t>> count_input_tokens_exact(
    HttpClient& client, std::string base_url, std::optional<std::string> key, nlohmann::json body,
    std::chrono::milliseconds timeout) {
  const std::string chat_url = chat_count_url(base_url);
  const bool keyed = key.has_value();
  // `body` is written out but not moved, because the fallback converts it again.
  HttpRequest chat = count_request(chat_url, to_compact(body), std::move(key), timeout);
  auto reply = co_await exchange_count(client, std::move(chat));
  // A key, a transport failure or any other status ends the count here; `!reply` has to be tested
  // before the status is read.
  if (keyed || !reply || !lacks_count_endpoint(reply->status)) co_return count_of(reply);
  HttpRequest responses =
      count_request(responses_count_url(chat_url), to_compact(to_responses_input_items(body)),
                    std::nullopt, timeout);
  auto fallback = co_await exchange_count(client, std::move(responses));
  co_return count_of(fallback);
}

boost::asio::awaitable<Result<std::uint64_t>> count_input_tokens_for_step(
    HttpClient& client, std::string base_url, nlohmann::json body,
    std::chrono::milliseconds timeout) {
  // Passing no key keeps the fallback open for step counts.
  auto count = co_await count_input_tokens_exact(client, std::move(base_url), std::nullopt,
                                                 std::move(body), timeout);
  co_return count;
}

}  // namespace vellumo::context

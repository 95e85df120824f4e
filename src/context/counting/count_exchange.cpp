/*
 * Builds a count request, sends it and reads the token count from the reply. The exchange reads
 * the head first and then the body to its end, leaving status and count for the caller to judge
 * with the two helpers at the end.
 */
#include "context/counting/count_exchange.h"

#include <nlohmann/json.hpp>

#include "base/json_input.h"

namespace vellumo::context {

namespace {

// The rest of a reply's body. Errors: the transfer failed before the body ended.
boost::asio::awaitable<Result<std::string>> read_body(HttpStream& stream) {
  std::string body;
  for (;;) {
    auto chunk = co_await stream.next_chunk();
    if (!chunk) co_return fail(std::move(chunk.error()));
    // An empty optional marks the end of the body; an empty chunk would just continue the loop.
    if (!chunk->has_value()) co_return body;
    body += **chunk;
  }
}

}  // namespace

HttpRequest count_request(std::string url, std::string body,
                          std::optional<std::string> bearer_token,
                          std::chrono::milliseconds timeout) {
  return HttpRequest{
      .method = "POST",
      .url = std::move(url),
      .headers = {{"Content-Type", "application/json"}},
      .body = std::move(body),
      .timeout = timeout,
      .bearer_token = std::move(bearer_token),
  };
}

boost::asio::awaitable<Result<CountReply>> exchange_count(HttpClient& client, HttpRequest request) {
  auto stream = co_await client.stream(std::move(request));
  if (!stream) co_return fail(std::move(stream.error()));
  auto head = co_await stream->headers();
  if (!head) co_return fail(std::move(head.error()));
  auto body = co_await read_body(*stream);
  // A failed body read stays inside the reply, so the status is still available to the caller.
  co_return CountReply{.status = head->status, .body = std::move(body)};
}

bool lacks_count_endpoint(int status) { return status == 404 || status == 405; }

std::optional<std::uint64_t> reported_input_tokens(const std::string& body) {
  const auto reply = parse_json_input(body);
  if (!reply || !reply->is_object()) return std::nullopt;
  const auto count = reply->find("input_tokens");
  // A negative number, a fraction or a quoted "12" gives no count.
  if (count == reply->end() || !count->is_number_unsigned()) return std::nullopt;
  const auto tokens = count->get<std::uint64_t>();
  return tokens > 0 ? std::optional(tokens) : std::nullopt;
}

}  // namespace vellumo::context

/*
 * Runs one Hub exchange as a chain of awaited steps: open the stream, wait for the head, judge the
 * status, read the body up to a cap, parse it as JSON. The first step that fails ends the chain
 * with its own text. The token has to be on the request before it is sent, since the sending step
 * does not add one.
 */
#include "catalog/huggingface/hf_request.h"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "base/http_client/http_status_text.h"
#include "base/json_input.h"
#include "base/utf8.h"

namespace vellumo::catalog {

boost::asio::awaitable<Result<std::shared_ptr<HttpClient>>> new_hf_http_client() {
  co_return HttpClient::create(co_await boost::asio::this_coro::executor);
}

HttpRequest with_hf_token(HttpRequest request, const std::optional<std::string>& token) {
  if (token) {
    const std::string_view trimmed = trim_unicode_whitespace(*token);
    if (!trimmed.empty()) {
      // The trimmed view points into `token`, so the request takes a copy of its own.
      request.bearer_token = std::string(trimmed);
    }
  }
  return request;
}

boost::asio::awaitable<Result<HfReply>> send_hf_request(HttpClient& http, const HfHub& hub,
                                                        HttpRequest request) {
  auto stream = co_await http.stream(std::move(request));
  if (!stream) {
    co_return fail("Hugging Face connection failed: " + stream.error());
  }
  auto head = co_await stream->headers();
  if (!head) {
    co_return fail("Hugging Face connection failed: " + head.error());
  }
  // Judged before the body is read, so an error page that is not JSON is reported by its status
  // and not as a parse failure.
  if (!is_success_status(head->status)) {
    co_return fail("Hugging Face HTTP " + http_status_text(head->status) +
                   ". If this repo is gated/private, accept its license on " + hf_host_name(hub) +
                   " and enter a read-only HF token.");
  }
  auto body = co_await stream->read_all(kMaxHfReplyBytes, "the answer is larger than 16 MiB");
  if (!body) {
    co_return fail("Invalid Hugging Face response: " + body.error());
  }
  auto json = parse_json_input(*body);
  if (!json) {
    co_return fail("Invalid Hugging Face response: " + json.error());
  }
  co_return HfReply{.head = std::move(*head), .body = std::move(*json)};
}

}  // namespace vellumo::catalog

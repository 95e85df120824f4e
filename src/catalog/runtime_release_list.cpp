/*
 * Fetches the release list in one coroutine and builds the request and status texts that go with
 * it. Address check, request, head, status, body, parsing and array test follow one another, and
 * the first that fails ends the coroutine with its own error text. No later step runs on a failed
 * result.
 */
#include "catalog/runtime_release_list.h"

#include <utility>

#include "base/json_input.h"

namespace vellumo::catalog {

HttpRequest runtime_request(std::string url, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers.push_back({"User-Agent", std::string(kRuntimeUserAgent)});
  request.timeout = timeout;
  return request;
}

std::string http_status_error(const HttpResponseHead& head) {
  std::string text = "HTTP status " + std::to_string(head.status);
  if (!head.reason.empty()) {
    text += " " + head.reason;
  }
  return text;
}

boost::asio::awaitable<Result<nlohmann::json>> fetch_llama_releases(
    HttpClient& http, RuntimeReleaseSource source, std::chrono::milliseconds timeout) {
  // The text that is checked is the very text that is requested, and a refused address ends here
  // before a request is made.
  const std::string url = llama_release_list_url(source);
  if (auto allowed = check_release_list_url(url, source); !allowed) {
    co_return fail("Cannot check llama.cpp releases: " + allowed.error());
  }
  auto stream = co_await http.stream(runtime_request(url, timeout));
  if (!stream) {
    co_return fail("Cannot check llama.cpp releases: " + stream.error());
  }
  auto head = co_await stream->headers();
  if (!head) {
    co_return fail("Cannot check llama.cpp releases: " + head.error());
  }
  // This comes before the body is read, so an error page is reported by its status and not as
  // invalid JSON. Statuses outside 400 to 599 go on to the body checks.
  if (head->status >= 400 && head->status <= 599) {
    co_return fail("llama.cpp release lookup failed: " + http_status_error(*head));
  }
  std::string too_large = "the answer is larger than 16 MiB";
  auto body = co_await stream->read_all(kMaxReleaseListBytes, std::move(too_large));
  if (!body) {
    co_return fail("Invalid llama.cpp release response: " + body.error());
  }
  auto releases = parse_json_input(*body);
  if (!releases) {
    co_return fail("Invalid llama.cpp release response: " + releases.error());
  }
  if (!releases->is_array()) {
    co_return fail("Unexpected llama.cpp release response.");
  }
  // Without the move the whole parsed list would be copied into the result.
  co_return std::move(*releases);
}

}  // namespace vellumo::catalog

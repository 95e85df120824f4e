/*
 * Sends one JSON POST and drains the streamed answer without keeping any of it. Each stage
 * (sending, answer head, status, body) returns its own error text, and success is reported only
 * once the stream has ended.
 */
#include "engine/kv_cache/smart_prefix_warmup.h"

#include <fmt/format.h>

#include <chrono>

#include "base/json_write.h"

namespace vellumo::engine {

boost::asio::awaitable<Result<void>> send_backend_warmup(HttpClient& client, std::string url,
                                                         const nlohmann::json& body,
                                                         std::uint64_t timeout_seconds) {
  HttpRequest request{.method = "POST",
                      .url = std::move(url),
                      .headers = {{"Content-Type", "application/json"}},
                      .body = to_compact(body),
                      .timeout = std::chrono::seconds(timeout_seconds)};
  auto stream = co_await client.stream(std::move(request));
  if (!stream) {
    co_return fail("Warmup request failed: " + stream.error());
  }
  const auto head = co_await stream->headers();
  if (!head) {
    co_return fail("Warmup request failed: " + head.error());
  }
  if (head->status < 200 || head->status > 299) {
    co_return fail(fmt::format("Backend declined the warmup (HTTP {})", head->status));
  }
  // next_chunk answers an error, a chunk, or an empty optional at the end of the body. Only that
  // end counts as success, so an answer broken off halfway fails despite its 2xx status.
  for (;;) {
    auto chunk = co_await stream->next_chunk();
    if (!chunk) {
      co_return fail("Incomplete warmup response: " + chunk.error());
    }
    if (!*chunk) {
      co_return Result<void>{};
    }
  }
}

}  // namespace vellumo::engine

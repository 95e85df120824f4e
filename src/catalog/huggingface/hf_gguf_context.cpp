/*
 * Asks for the start of a model file and parses it while it streams in, stopping as soon as the
 * context length is known. The command checks its arguments, makes a client and hands both to the
 * probe, which builds the address, checks the status and only then reads the body. Two outcomes
 * stay apart all the way: an error means the exchange failed, while an empty value means the bytes
 * read did not declare a length.
 */
#include "catalog/huggingface/hf_gguf_context.h"

#include <utility>

#include "base/http_client/http_status_text.h"
#include "catalog/huggingface/gguf_head_context.h"
#include "catalog/huggingface/hf_command_args.h"
#include "catalog/huggingface/hf_request.h"

namespace vellumo::catalog {

namespace {

constexpr const char* kCommand = "hf_get_gguf_context";
// Reserved at once: the metadata of most models ends well within it.
constexpr std::size_t kFirstReservation = 128 * 1024;

HttpRequest head_request(const HfHub& hub, std::string url,
                         const std::optional<std::string>& token) {
  HttpRequest request = hf_get_request(hub, std::move(url), kGgufHeadTimeout);
  // Both ends of a byte range are inclusive, hence the minus one.
  request.headers.push_back({"Range", "bytes=0-" + std::to_string(kGgufHeadBytes - 1)});
  request.follow_redirects = true;
  return with_hf_token(std::move(request), token);
}

// Reads the body into a head of at most kGgufHeadBytes until it declares its context length.
boost::asio::awaitable<Result<std::optional<std::uint64_t>>> read_head_context(HttpStream& stream) {
  std::string head;
  head.reserve(kFirstReservation);
  while (head.size() < kGgufHeadBytes) {
    auto chunk = co_await stream.next_chunk();
    if (!chunk) {
      co_return fail("GGUF metadata stream failed: " + chunk.error());
    }
    // The body ended before the limit without declaring a length, which is an answer of none and
    // not a failure.
    if (!*chunk) {
      co_return std::nullopt;
    }
    // The last argument caps the copy at the room left: with 2,097,000 bytes held, a chunk of
    // 16,384 adds only 152. Those are still parsed before the loop ends.
    head.append(**chunk, 0, kGgufHeadBytes - head.size());
    // The whole head is parsed again after each chunk, because a value may be split between two
    // chunks.
    if (const auto context = parse_gguf_head_context(head)) {
      co_return context;
    }
  }
  co_return std::nullopt;
}

Result<GgufContextProbe> probe_arguments(const nlohmann::json& args) {
  GgufContextProbe probe;
  // The three strings are written straight into `probe` through these pointers; the token comes
  // back as the result and may be absent.
  auto token = read_hf_arguments(
      args, kCommand,
      {{"repo", &probe.repo}, {"revision", &probe.revision}, {"filename", &probe.filename}});
  if (!token) {
    return fail(std::move(token.error()));
  }
  probe.token = std::move(*token);
  return probe;
}

}  // namespace

boost::asio::awaitable<Result<std::optional<std::uint64_t>>> probe_gguf_context(
    HttpClient& http, const HfHub& hub, const GgufContextProbe& probe) {
  auto url = hf_file_url(hub, probe.repo, probe.revision, probe.filename);
  if (!url) {
    co_return fail(std::move(url.error()));
  }
  auto stream = co_await http.stream(head_request(hub, std::move(*url), probe.token));
  if (!stream) {
    co_return fail("Cannot read GGUF metadata: " + stream.error());
  }
  const auto head = co_await stream->headers();
  if (!head) {
    co_return fail("Cannot read GGUF metadata: " + head.error());
  }
  if (!is_success_status(head->status)) {
    co_return fail("Cannot read GGUF metadata: HTTP " + http_status_text(head->status));
  }
  // Awaited here because `stream` lives in this coroutine's frame and must outlast the reading.
  co_return co_await read_head_context(*stream);
}

boost::asio::awaitable<core::CommandAnswer> hf_get_gguf_context(core::CommandContext&,
                                                                nlohmann::json args) {
  const auto probe = probe_arguments(args);
  if (!probe) {
    co_return fail(probe.error());
  }
  auto http = co_await new_hf_http_client();
  if (!http) {
    co_return fail("Cannot read GGUF metadata: " + http.error());
  }
  const HfHub hub = hf_hub();
  const auto context = co_await probe_gguf_context(**http, hub, *probe);
  if (!context) {
    co_return fail(context.error());
  }
  // The outer result was checked above; this tests the inner optional, so an undeclared length
  // reaches the caller as JSON null.
  co_return *context ? nlohmann::ordered_json(**context) : nlohmann::ordered_json(nullptr);
}

}  // namespace vellumo::catalog

#include "catalog/huggingface/hf_gguf_context.h"

#include <utility>
#include <vector>

#include "base/http_client/http_status_text.h"
#include "catalog/huggingface/gguf_head_context.h"
#include "catalog/huggingface/hf_command_args.h"
#include "catalog/huggingface/hf_download_path.h"
#include "catalog/huggingface/hf_repo_id.h"
#include "catalog/huggingface/hf_request.h"
#include "catalog/huggingface/hf_url.h"

namespace vellumo::catalog {

namespace {

constexpr const char* kCommand = "hf_get_gguf_context";
// Reserved at once: the metadata of most models ends well within it.
constexpr std::size_t kFirstReservation = 128 * 1024;

// The file's address, once the probe's repository, path and revision passed their checks.
Result<std::string> file_url(const HfHub& hub, const GgufContextProbe& probe) {
  const auto id = validate_hf_repo_id(probe.repo);
  if (!id) {
    return fail(id.error());
  }
  const auto path = validate_gguf_file_name(probe.filename);
  if (!path) {
    return fail(path.error());
  }
  if (auto revision = check_hf_revision(probe.revision); !revision) {
    return fail(revision.error());
  }
  std::vector<std::string_view> segments = {id->owner, id->name, "resolve", probe.revision};
  segments.insert(segments.end(), path->begin(), path->end());
  return hf_url(hub.root, segments);
}

HttpRequest head_request(const HfHub& hub, std::string url,
                         const std::optional<std::string>& token) {
  HttpRequest request = hf_get_request(hub, std::move(url), kGgufHeadTimeout);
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
    if (!*chunk) {
      co_return std::nullopt;
    }
    head.append(**chunk, 0, kGgufHeadBytes - head.size());
    if (const auto context = parse_gguf_head_context(head)) {
      co_return context;
    }
  }
  co_return std::nullopt;
}

Result<GgufContextProbe> probe_arguments(const nlohmann::json& args) {
  GgufContextProbe probe;
  for (auto [key, value] : {std::pair{"repo", &probe.repo}, std::pair{"revision", &probe.revision},
                            std::pair{"filename", &probe.filename}}) {
    auto text = hf_string_argument(args, kCommand, key);
    if (!text) {
      return fail(std::move(text.error()));
    }
    *value = std::move(*text);
  }
  auto token = hf_token_argument(args, kCommand);
  if (!token) {
    return fail(std::move(token.error()));
  }
  probe.token = std::move(*token);
  return probe;
}

}  // namespace

boost::asio::awaitable<Result<std::optional<std::uint64_t>>> probe_gguf_context(
    HttpClient& http, const HfHub& hub, const GgufContextProbe& probe) {
  auto url = file_url(hub, probe);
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
  co_return *context ? nlohmann::ordered_json(**context) : nlohmann::ordered_json(nullptr);
}

}  // namespace vellumo::catalog

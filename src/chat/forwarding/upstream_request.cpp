#include "chat/forwarding/upstream_request.h"

#include <utility>

#include "agents/disk_recall_key.h"
#include "base/json_write.h"
#include "base/utf8.h"
#include "chat/gates/backend_route.h"

namespace vellumo::chat {

namespace {

// Room for what the rewriting adds to the body as received: instructions, stream options or a
// model name take a few kilobytes; an eighth of the body more covers a text that grows in other
// ways (numbers written out longer). Room that is never written costs no memory pages.
constexpr std::uint64_t kRewritingRoom = 64 * 1024;

// The context scope of a harness-recall request: the digest of its recall key, when accepted.
std::optional<std::string> context_scope(const UpstreamCredentials& credentials) {
  if (credentials.sliding_mode != SlidingMode::harness_recall || !credentials.recall_key) {
    return std::nullopt;
  }
  auto digest = agents::disk_recall_key_digest(*credentials.recall_key);
  if (!digest) {
    return std::nullopt;
  }
  return std::move(*digest);
}

}  // namespace

std::string upstream_url(std::string_view base_url, core::EndpointKind endpoint_kind) {
  std::string url = trim_trailing_slashes(base_url);
  url += '/';
  url += core::endpoint_kind_name(endpoint_kind);
  return url;
}

std::string upstream_body_text(const nlohmann::json& body, std::uint64_t body_bytes) {
  return to_compact(body, static_cast<std::size_t>(body_bytes + body_bytes / 8 + kRewritingRoom));
}

vellumo::HttpRequest build_upstream_request(const std::string& url,
                                            const UpstreamCredentials& credentials,
                                            std::string body_text) {
  vellumo::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(body_text);
  request.headers.push_back({"Content-Type", "application/json"});
  if (credentials.runtime_generation) {
    request.headers.push_back({"X-Vellumo-Runtime-Generation", *credentials.runtime_generation});
  }
  if (auto scope = context_scope(credentials)) {
    request.headers.push_back({"X-Vellumo-Context-Scope", std::move(*scope)});
  }
  const std::string_view key = trim_unicode_whitespace(credentials.api_key);
  if (!key.empty()) {
    request.bearer_token = std::string(key);
  }
  return request;
}

}  // namespace vellumo::chat

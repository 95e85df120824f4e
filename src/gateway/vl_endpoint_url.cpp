/*
 * Turns a typed endpoint into one canonical chat-completions URL and derives the model-list URL
 * from it. Validation and path mapping come first, and only then is the parsed copy rewritten.
 * Because vl_models_url() starts from the normalized result, both functions accept the same inputs
 * and give the same errors.
 */
#include "gateway/vl_endpoint_url.h"

#include <optional>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/utf8.h"
#include "core/url_credentials.h"

namespace vellumo::gateway {

namespace {

constexpr std::string_view kChatCompletions = "/chat/completions";

// Removes repeats too, so "/v1///" becomes "/v1". An empty suffix would match for ever, hence the
// guard.
std::string_view strip_trailing(std::string_view text, std::string_view suffix) {
  while (!suffix.empty() && text.ends_with(suffix)) {
    text.remove_suffix(suffix.size());
  }
  return text;
}

// The chat-completions path for an endpoint path, or none for a path of another shape.
std::optional<std::string> chat_path_for(std::string_view path) {
  path = strip_trailing(path, "/");
  if (path.ends_with(kChatCompletions)) {
    return std::string(path);
  }
  if (path.ends_with("/v1")) {
    return std::string(path) + std::string(kChatCompletions);
  }
  // A model-list path is taken as the sibling of the chat path: "/v1/models" becomes
  // "/v1/chat/completions".
  if (path.ends_with("/models")) {
    path.remove_suffix(std::string_view("/models").size());
    return std::string(path) + std::string(kChatCompletions);
  }
  return std::nullopt;
}

bool is_http_scheme(const boost::urls::url& url) {
  return url.scheme_id() == boost::urls::scheme::http ||
         url.scheme_id() == boost::urls::scheme::https;
}

// Lower-case scheme and host, and no port where it is the scheme's default, as browsers write
// a URL.
void normalize_origin(boost::urls::url& url) {
  url.normalize_scheme();
  url.normalize_authority();
  const bool default_port = (url.scheme_id() == boost::urls::scheme::http && url.port() == "80") ||
                            (url.scheme_id() == boost::urls::scheme::https && url.port() == "443");
  if (default_port) {
    url.remove_port();
  }
}

}  // namespace

Result<std::string> normalize_vl_chat_url(std::string_view endpoint) {
  // A scheme is required. "box:8080/v1" does parse, but with "box" as its scheme, so it is the
  // HTTP(S) check below that refuses it.
  auto parsed = boost::urls::parse_uri(trim_unicode_whitespace(endpoint));
  if (!parsed) {
    return fail("Vision API URL is invalid");
  }
  boost::urls::url url(*parsed);
  if (!is_http_scheme(url) || url.encoded_host().empty()) {
    return fail("Vision API URL must be an HTTP(S) endpoint");
  }
  // Runs before the query and fragment are removed, so the check sees the whole parsed URL.
  if (core::url_has_credentials(url.buffer())) {
    return fail(std::string(core::kUrlCredentialsRefused));
  }
  auto path = chat_path_for(url.encoded_path());
  if (!path) {
    return fail("Enter a /v1 base URL or /v1/chat/completions endpoint");
  }
  url.remove_userinfo();
  url.set_encoded_path(*path);
  url.remove_query();
  url.remove_fragment();
  // Scheme "HTTPS" with host "Box" and port 443 ends as "https" and "box" without a port; port
  // 8443 would stay. The path keeps its case.
  normalize_origin(url);
  return std::string(url.buffer());
}

Result<std::string> vl_models_url(std::string_view endpoint) {
  auto chat = normalize_vl_chat_url(endpoint);
  if (!chat) {
    return chat;
  }
  auto url = boost::urls::parse_uri(*chat);
  // The text in `chat` was just written out from a parsed URL, so it parses again. The copy is
  // needed because the parse result is a read-only view.
  boost::urls::url models(*url);
  const std::string base(strip_trailing(models.encoded_path(), kChatCompletions));
  models.set_encoded_path(base + "/models");
  return std::string(models.buffer());
}

}  // namespace vellumo::gateway

#include "chat/vision/vl_endpoint_url.h"

#include <optional>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/utf8.h"
#include "core/settings/url_credentials.h"

namespace vellumo::chat {

namespace {

constexpr std::string_view kChatCompletions = "/chat/completions";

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

// The same rule as core::url_has_credentials(), on the URL already parsed.
bool has_credentials(const boost::urls::url& url) {
  return !url.encoded_user().empty() || url.has_password();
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

// The one parse of an endpoint text, shared by both URLs: the chat-completions URL as a URL
// object, or the rule's error text.
Result<boost::urls::url> chat_completions_url(std::string_view endpoint) {
  auto parsed = boost::urls::parse_uri(trim_unicode_whitespace(endpoint));
  if (!parsed) {
    return fail("Vision API URL is invalid");
  }
  boost::urls::url url(*parsed);
  if (!is_http_scheme(url) || url.encoded_host().empty()) {
    return fail("Vision API URL must be an HTTP(S) endpoint");
  }
  if (has_credentials(url)) {
    return fail(std::string(core::kUrlCredentialsRefused));
  }
  auto path = chat_path_for(url.encoded_path());
  if (!path) {
    return fail("Enter a /v1 base URL or /v1/chat/completions endpoint");
  }
  url.remove_userinfo();  // an empty "@" may remain
  url.set_encoded_path(*path);
  url.remove_query();
  url.remove_fragment();
  normalize_origin(url);
  return url;
}

}  // namespace

Result<std::string> normalize_vl_chat_url(std::string_view endpoint) {
  auto url = chat_completions_url(endpoint);
  if (!url) {
    return fail(std::move(url.error()));
  }
  return std::string(url->buffer());
}

Result<std::string> vl_models_url(std::string_view endpoint) {
  auto url = chat_completions_url(endpoint);
  if (!url) {
    return fail(std::move(url.error()));
  }
  const std::string base(strip_trailing(url->encoded_path(), kChatCompletions));
  url->set_encoded_path(base + "/models");
  return std::string(url->buffer());
}

bool same_vl_endpoint(std::string_view first, std::string_view second) {
  if (first == second) {
    return true;
  }
  const auto first_models = vl_models_url(first);
  const auto second_models = vl_models_url(second);
  return first_models && second_models && *first_models == *second_models;
}

}  // namespace vellumo::chat

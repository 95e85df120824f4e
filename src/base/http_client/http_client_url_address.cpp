/*
 * Copies single parts out of the shared parsed URL into strings of its own, so the result does not
 * depend on the parse staying alive. A missing scheme or host gives no address at all, while a
 * missing port or credential does not.
 */
#include "base/http_client/http_client_url_address.h"

#include <charconv>
#include <memory>

#include "base/http_client/http_client_parsed_url.h"

namespace vellumo {

namespace {

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

// One part of a parsed URL; none when the URL has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  // Frees libcurl's string with curl_free even if building the copy throws.
  const std::unique_ptr<char, CurlFree> text(raw);
  return std::string(text.get());
}

std::uint16_t port_of(CURLU* url) {
  const auto text = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // Stays 0 when libcurl has no port to give; an https URL without one yields 443.
  std::uint16_t port = 0;
  if (text) {
    std::from_chars(text->data(), text->data() + text->size(), port);
  }
  return port;
}

}  // namespace

std::optional<UrlAddress> libcurl_url_address(const std::string& url) {
  // Held until return, because the cache may drop its own reference meanwhile and the last owner
  // frees the handle.
  const std::shared_ptr<const ParsedUrl> parsed = parsed_url(url);
  if (!parsed) {
    return std::nullopt;
  }
  CURLU* const handle = parsed->handle();
  auto scheme = url_part(handle, CURLUPART_SCHEME);
  auto host = url_part(handle, CURLUPART_HOST);
  if (!scheme || !host) {
    return std::nullopt;
  }
  const bool credentials = url_part(handle, CURLUPART_USER) ||
                           url_part(handle, CURLUPART_PASSWORD) ||
                           url_part(handle, CURLUPART_OPTIONS);
  return UrlAddress{.scheme = std::move(*scheme),
                    .host = std::move(*host),
                    .port = port_of(handle),
                    .has_credentials = credentials};
}

}  // namespace vellumo

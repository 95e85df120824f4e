/*
 * Turns a request path into a key, looks that key up in the embedded set and, when nothing is
 * served, goes through a fixed list of fallback keys. Each candidate takes the same route through
 * response_for, which picks the content type and adds the policy to HTML. The set and the policy
 * are only read, so a request leaves nothing behind for the next one.
 */
#include "shell/assets/page_request.h"

#include <array>
#include <utility>

#include "base/log.h"
#include "shell/assets/page_policy.h"

namespace vellumo::shell {

namespace {

constexpr std::string_view kIndex = "/index.html";
constexpr std::string_view kHtmlType = "text/html";

struct ExtensionType {
  std::string_view extension;
  std::string_view content_type;
};

constexpr std::array kContentTypes = {
    ExtensionType{".html", kHtmlType},      ExtensionType{".js", "text/javascript"},
    ExtensionType{".css", "text/css"},      ExtensionType{".json", "application/json"},
    ExtensionType{".svg", "image/svg+xml"}, ExtensionType{".png", "image/png"},
    ExtensionType{".ico", "image/x-icon"},  ExtensionType{".woff2", "font/woff2"},
};

// The match is on exact case: "/LOGO.PNG" gets the fallback type, not "image/png".
std::string_view content_type_of(std::string_view key) {
  for (const auto& [extension, content_type] : kContentTypes) {
    if (key.ends_with(extension)) return content_type;
  }
  return "application/octet-stream";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" is copied as it is. "%2F" gives 2 * 16
    // + 15 = 47, a "/". Decoding happens once: "%252F" becomes "%2F" and stays so.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The key a request path names before any fallback.
std::string requested_key(std::string_view path) {
  // The slash goes before decoding, so a final "%2F" survives as a "/" in the key. The path "/"
  // ends up empty and names the index.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = percent_decoded(path);
  return key.empty() ? std::string(kIndex) : key;
}

std::optional<PageResponse> response_for(const EmbeddedUiAssetSet& assets, std::string_view policy,
                                         std::string key) {
  auto bytes = assets.lookup(key);
  if (!bytes) return std::nullopt;
  const std::string_view content_type = content_type_of(key);
  // Type and hashes both come from the key being served, so a fallback page carries its own
  // hashes, not those of the path asked for.
  if (content_type == kHtmlType) {
    *bytes = with_policy_meta(*bytes, with_script_hash_sources(policy, assets.hash_sources(key)));
  }
  return PageResponse{std::move(key), content_type, std::move(*bytes)};
}

}  // namespace

std::optional<PageResponse> serve_page_request(const EmbeddedUiAssetSet& assets,
                                               std::string_view policy, std::string_view path) {
  const std::string key = requested_key(path);
  if (auto exact = response_for(assets, policy, key)) return exact;
  // For "/settings" the candidates are "/settings.html", "/settings/index.html" and "/index.html";
  // the index comes last because it would otherwise hide the more specific pages.
  for (std::string fallback : {key + ".html", key + "/index.html", std::string(kIndex)}) {
    log_debug("page request {}: no row serves it, trying {}", key, fallback);
    if (auto response = response_for(assets, policy, std::move(fallback))) return response;
  }
  return std::nullopt;
}

}  // namespace vellumo::shell

#include "base/http_client/http_client_parsed_url.h"

#include <unordered_map>
#include <utility>

#include "base/guarded.h"

namespace vellumo {

namespace {

// Distinct URLs kept; past this the cache starts again (transfers keep what they hold). The
// engines' URLs are a handful; downloads add one each.
constexpr std::size_t kKeptUrls = 64;

// The flags libcurl itself parses a CURLOPT_URL with, for the options this client sets.
constexpr unsigned int kLibcurlParseFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

using UrlCache = std::unordered_map<std::string, std::shared_ptr<const ParsedUrl>>;

// Never destroyed: a transfer may start while the process exits, after static destructors ran.
Guarded<UrlCache>& url_cache() {
  static auto* const cache = new Guarded<UrlCache>("HTTP client URL cache lock failed");
  return *cache;
}

std::shared_ptr<const ParsedUrl> parse(const std::string& url) {
  auto parsed = std::make_shared<const ParsedUrl>(curl_url());
  if (parsed->handle() == nullptr ||
      curl_url_set(parsed->handle(), CURLUPART_URL, url.c_str(), kLibcurlParseFlags) !=
          CURLUE_OK) {
    return nullptr;
  }
  return parsed;
}

}  // namespace

// A poisoned lock only means parsing afresh.
std::shared_ptr<const ParsedUrl> parsed_url(const std::string& url) {
  auto cached = url_cache().with([&url](UrlCache& cache) -> std::shared_ptr<const ParsedUrl> {
    if (const auto found = cache.find(url); found != cache.end()) {
      return found->second;
    }
    return nullptr;
  });
  if (cached && *cached) {
    return std::move(*cached);
  }
  std::shared_ptr<const ParsedUrl> parsed = parse(url);
  if (parsed) {
    url_cache().with([&url, &parsed](UrlCache& cache) {
      if (cache.size() >= kKeptUrls) {
        cache.clear();
      }
      cache.emplace(url, parsed);
    });
  }
  return parsed;
}

}  // namespace vellumo

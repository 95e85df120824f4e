/*
 * Gathers a listing by walking from page to page: each reply's array is filtered down to its file
 * entries, and its "Link" field supplies the next URL, which must share the origin of the page
 * just read. The walk ends when a page names no next one. A failure on a later page discards what
 * was gathered, so the caller gets the whole list or an error.
 */
#include "catalog/huggingface/hf_tree_pages.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "catalog/huggingface/hf_request.h"
#include "core/ascii_case.h"

namespace vellumo::catalog {

namespace {

constexpr std::size_t kSha256HexDigits = 64;
constexpr std::string_view kInvalidFileList = "Invalid Hugging Face file list";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether one ";"-separated parameter of a link says rel="next" (or rel=next).
bool is_next_relation(std::string_view parameters) {
  while (!parameters.empty()) {
    const auto semicolon = parameters.find(';');
    // Without a further semicolon, find() gives npos and substr() takes all that is left, so the
    // last parameter is still tested before the loop ends.
    const std::string_view parameter = trim_unicode_whitespace(parameters.substr(0, semicolon));
    if (core::equals_ignoring_ascii_case(parameter, "rel=\"next\"") ||
        core::equals_ignoring_ascii_case(parameter, "rel=next")) {
      return true;
    }
    if (semicolon == std::string_view::npos) {
      break;
    }
    parameters.remove_prefix(semicolon + 1);
  }
  return false;
}

// A missing or oddly shaped hash gives none and not an error, so the file itself stays in the
// listing.
std::optional<std::string> lfs_sha256(const nlohmann::json& entry) {
  const auto lfs = entry.find("lfs");
  if (lfs == entry.end() || !lfs->is_object()) {
    return std::nullopt;
  }
  const auto oid = lfs->find("oid");
  if (oid == lfs->end() || !oid->is_string()) {
    return std::nullopt;
  }
  std::string hash = oid->get<std::string>();
  if (hash.size() != kSha256HexDigits || !std::ranges::all_of(hash, is_hex_digit)) {
    return std::nullopt;
  }
  // One letter case for all hashes lets equal digests compare equal as plain text.
  std::ranges::transform(hash, hash.begin(), core::ascii_lower);
  return hash;
}

std::optional<HfTreeEntry> file_of(const nlohmann::json& entry) {
  if (!entry.is_object()) {
    return std::nullopt;
  }
  const auto type = entry.find("type");
  const auto path = entry.find("path");
  const auto size = entry.find("size");
  // Each end() test stands before the use of its iterator, and short-circuiting relies on that
  // order. The size must have been parsed as an unsigned integer: 12 passes, while -1 and 12.0
  // drop the entry.
  if (type == entry.end() || *type != "file" || path == entry.end() || !path->is_string() ||
      size == entry.end() || !size->is_number_unsigned()) {
    return std::nullopt;
  }
  return HfTreeEntry{.path = path->get<std::string>(),
                     .size = size->get<std::uint64_t>(),
                     .sha256 = lfs_sha256(entry)};
}

// The port a URL reaches: its own, or its scheme's default.
std::uint16_t effective_port(const boost::urls::url_view& url) {
  if (url.has_port()) {
    return url.port_number();
  }
  return core::equals_ignoring_ascii_case(url.scheme(), "https") ? 443 : 80;
}

}  // namespace

std::optional<std::string> next_page_link(std::string_view link) {
  std::size_t at = 0;
  while (true) {
    const auto open = link.find('<', at);
    // A missing "<" passes npos on to `close`, so the one test below covers both a missing opening
    // and a missing closing bracket.
    const auto close = open == std::string_view::npos ? open : link.find('>', open);
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    const auto following = link.find('<', close);
    // For the last link `following` is npos; the count is then larger than the rest of the text,
    // and substr() cuts it to the end.
    const std::string_view parameters = link.substr(close + 1, following - close - 1);
    // Between two links the parameters still hold the separating comma: '; rel="prev", ' is cut to
    // '; rel="prev"' first, or the quoted relation would not match. With no comma, rfind() gives
    // npos and nothing is cut.
    if (is_next_relation(parameters.substr(0, parameters.rfind(',')))) {
      return std::string(link.substr(open + 1, close - open - 1));
    }
    at = close;
  }
}

bool same_hub_origin(std::string_view page, std::string_view next) {
  const auto a = boost::urls::parse_absolute_uri(page);
  const auto b = boost::urls::parse_absolute_uri(next);
  if (!a || !b || !b->has_authority() || b->has_userinfo()) {
    return false;
  }
  const std::string_view scheme = b->scheme();
  return (scheme == "https" || scheme == "http") &&
         core::equals_ignoring_ascii_case(a->scheme(), scheme) &&
         core::equals_ignoring_ascii_case(a->encoded_host(), b->encoded_host()) &&
         effective_port(*a) == effective_port(*b);
}

std::vector<HfTreeEntry> tree_page_files(const nlohmann::json& page) {
  std::vector<HfTreeEntry> files;
  for (const nlohmann::json& entry : page) {
    if (auto file = file_of(entry)) {
      files.push_back(std::move(*file));
    }
  }
  return files;
}

boost::asio::awaitable<Result<std::vector<HfTreeEntry>>> fetch_hf_tree(
    HttpClient& http, const HfHub& hub, std::string first_url,
    const std::optional<std::string>& token) {
  std::vector<HfTreeEntry> files;
  std::optional<std::string> url = std::move(first_url);
  for (std::size_t pages = 0; url; ++pages) {
    // Tested before the request goes out: 100 pages are read, and a next link on the 100th fails
    // the whole listing.
    if (pages == kMaxHfTreePages) {
      co_return fail(std::string(kInvalidFileList));
    }
    HttpRequest request = hf_get_request(hub, *url, kHfRequestTimeout);
    auto reply = co_await send_hf_request(http, hub, with_hf_token(std::move(request), token));
    if (!reply) {
      co_return fail(std::move(reply.error()));
    }
    if (!reply->body.is_array()) {
      co_return fail(std::string(kInvalidFileList));
    }
    std::ranges::move(tree_page_files(reply->body), std::back_inserter(files));
    const auto link = reply->head.header("Link");
    std::optional<std::string> next = link ? next_page_link(*link) : std::nullopt;
    // The token is attached to every page request, so this check has to come before `url` is
    // replaced. As each page is matched with the one before it, the whole walk stays on the origin
    // of the first URL.
    if (next && !same_hub_origin(*url, *next)) {
      co_return fail(std::string(kInvalidFileList));
    }
    url = std::move(next);
  }
  co_return files;
}

}  // namespace vellumo::catalog

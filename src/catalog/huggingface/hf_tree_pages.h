#pragma once
// The file tree of one repository revision, as the Hub lists it: recursively, with sizes, over
// as many pages as the Hub splits it into (each page names the next in its "Link" field).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "catalog/huggingface/gguf_variants.h"
#include "catalog/huggingface/hf_hub.h"

namespace vellumo::catalog {

// The most tree pages read for one listing; a tree that goes on is refused rather than listed
// in part, since a shard set cut by the end would vanish silently.
inline constexpr std::size_t kMaxHfTreePages = 100;

// The address of the link with rel="next" in a "Link" field value
// ('<https://...>; rel="next", <...>; rel="prev"'); none when there is none. Pure.
std::optional<std::string> next_page_link(std::string_view link);

// Whether `next` is an absolute http(s) address on the same scheme, host and port as `page`.
// Pure.
bool same_hub_origin(std::string_view page, std::string_view next);

// The files of one tree page (a JSON array): entries whose "type" is "file", with a string
// "path" and a non-negative integer "size"; "lfs"."oid" is kept as the SHA-256 when it is 64
// hexadecimal digits (lower-cased). Other entries are dropped. Pure.
std::vector<HfTreeEntry> tree_page_files(const nlohmann::json& page);

// GETs `first_url` and every page its "next" links lead to (on the same origin only), each with
// the token and its own kHfRequestTimeout, and answers their files in order. Errors:
// send_hf_request()'s texts; "Invalid Hugging Face file list" for a page that is not an array,
// a "next" link to another origin, or more than kMaxHfTreePages pages. Any io thread.
boost::asio::awaitable<Result<std::vector<HfTreeEntry>>> fetch_hf_tree(
    HttpClient& http, const HfHub& hub, std::string first_url,
    const std::optional<std::string>& token);

}  // namespace vellumo::catalog

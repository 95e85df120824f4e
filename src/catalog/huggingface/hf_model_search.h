#pragma once
// The model search of the discovery workspace: the twenty most-downloaded GGUF repositories on
// the Hub that match a query.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "catalog/huggingface/hf_hub.h"
#include "core/commands/command_body.h"
#include "core/commands/command_context.h"

namespace vellumo::catalog {

// The longest query sent, in bytes of UTF-8 after trimming.
inline constexpr std::size_t kMaxHfQueryBytes = 120;

// One search hit. JSON keys in this order: "id", "downloads", "likes", "gated".
struct HfModelSummary {
  std::string id;               // as the Hub wrote it
  std::uint64_t downloads = 0;  // the Hub's value when a non-negative integer, else 0
  std::uint64_t likes = 0;      // likewise
  bool gated = false;           // the Hub's "gated" is true or any string ("auto", "manual")

  bool operator==(const HfModelSummary&) const = default;
};

nlohmann::ordered_json hf_model_summary_json(const HfModelSummary& summary);

// The hits of the Hub's search reply (an array), in its order: only objects whose "id" is a
// string that passes validate_hf_repo_id; other elements are dropped. Pure.
std::vector<HfModelSummary> hf_model_summaries(const nlohmann::json& reply);

// The search URL: "<api base>?search=<query>&filter=gguf&sort=downloads&direction=-1&limit=20".
std::string hf_search_url(const HfHub& hub, std::string_view query);

// Trims `query` of Unicode white space and asks the Hub's search with it, the token attached
// when given. Errors: "Search query is too long" above kMaxHfQueryBytes (nothing sent);
// send_hf_request()'s texts; "Invalid Hugging Face model list" for a reply that is not an
// array. Any io thread.
boost::asio::awaitable<Result<std::vector<HfModelSummary>>> search_hf_models(
    HttpClient& http, const HfHub& hub, std::string_view query,
    const std::optional<std::string>& token);

// hf_search_models {"query": string, "token": string or null, optional} (async): the hits as a
// JSON array of HfModelSummary, asked of hf_hub() with a new HTTP client of its own.
boost::asio::awaitable<core::CommandAnswer> hf_search_models(core::CommandContext& context,
                                                             nlohmann::json args);

}  // namespace vellumo::catalog

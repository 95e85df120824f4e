#pragma once
// The GGUF models one repository offers at its current revision: the listing the discovery
// workspace shows and the download picks its files from.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "catalog/huggingface/hf_hub.h"
#include "core/commands/command_body.h"
#include "core/commands/command_context.h"
#include "core/hf_repo_listing.h"

namespace vellumo::catalog {

// Checks `repo` (used exactly as passed), pins its current revision from
// "<api base>/<owner>/<name>" and lists the tree at that revision
// ("<api base>/<owner>/<name>/tree/<revision>?recursive=true&expand=true", every page), then
// answers the variants of group_gguf_variants(). Errors: validate_hf_repo_id()'s texts;
// "Repository has no revision hash" when the reply has no string "sha"; "Invalid Hugging Face
// revision" when it is not 40 hexadecimal digits; fetch_hf_tree()'s texts; send_hf_request()'s
// texts for either request. Nothing is cached. Any io thread.
boost::asio::awaitable<Result<core::HfRepoListing>> fetch_hf_gguf_listing(
    HttpClient& http, const HfHub& hub, std::string_view repo,
    const std::optional<std::string>& token);

// hf_list_ggufs {"repo": string, "token": string or null, optional} (async): the HfRepoListing
// of fetch_hf_gguf_listing() from hf_hub(), with a new HTTP client of its own.
boost::asio::awaitable<core::CommandAnswer> hf_list_ggufs(core::CommandContext& context,
                                                          nlohmann::json args);

}  // namespace vellumo::catalog

#pragma once
// The context length of a GGUF file in a Hub repository, read before any download: one ranged
// GET of the file's first 2 MiB, parsed in memory as it arrives.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "catalog/huggingface/hf_hub.h"
#include "core/commands/command_body.h"
#include "core/commands/command_context.h"

namespace vellumo::catalog {

// The most bytes of the file read, and the bound on the whole exchange.
inline constexpr std::size_t kGgufHeadBytes = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds kGgufHeadTimeout{15};

// What a probe asks for.
struct GgufContextProbe {
  std::string repo;      // "owner/name"
  std::string revision;  // 40 hexadecimal digits
  std::string filename;  // the repository file path
  std::optional<std::string> token;
};

// Checks the repository id, the file path (validate_gguf_file_name) and the revision, in that
// order, then GETs "<root>/<owner>/<name>/resolve/<revision>/<path>" with "Range:
// bytes=0-2097151" and the token, following the Hub's redirect to its file host (which never
// gets the token), and reads until parse_gguf_head_context() answers or kGgufHeadBytes have
// arrived (a server that ignores the range is cut there). Answers the context length, or none.
// Errors: the checks' texts ("Invalid Hugging Face revision" for the revision); "Cannot read
// GGUF metadata: {error}" when the request is refused or fails before the head; "Cannot read
// GGUF metadata: HTTP <code> <reason>" for a status outside 200 to 299; "GGUF metadata stream
// failed: {error}" when the body fails. One kGgufHeadTimeout covers it all. Any io thread.
boost::asio::awaitable<Result<std::optional<std::uint64_t>>> probe_gguf_context(
    HttpClient& http, const HfHub& hub, const GgufContextProbe& probe);

// hf_get_gguf_context {"repo", "revision", "filename": strings, "token": string or null,
// optional} (async): the context length as a JSON number, or null, from hf_hub() with a new
// HTTP client of its own.
boost::asio::awaitable<core::CommandAnswer> hf_get_gguf_context(core::CommandContext& context,
                                                                nlohmann::json args);

}  // namespace vellumo::catalog

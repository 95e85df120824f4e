#pragma once
// The llama.cpp release list, asked from GitHub's REST API.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "catalog/runtime_release_source.h"

namespace vellumo::catalog {

// The largest release list read; GitHub's 30 newest llama.cpp releases take about a megabyte.
inline constexpr std::size_t kMaxReleaseListBytes = 16 * 1024 * 1024;

// The fixed User-Agent of the release list request and the package downloads.
inline constexpr std::string_view kRuntimeUserAgent = "Vellumo/0.2.4";

// A GET of `url` with only the User-Agent header, `timeout` bounding the whole exchange.
HttpRequest runtime_request(std::string url, std::chrono::milliseconds timeout);

// "HTTP status <code>[ <reason>]": the status error of a failed request.
std::string http_status_error(const HttpResponseHead& head);

// GETs llama_release_list_url(source) with only the User-Agent header, `timeout` bounding the
// whole exchange, and answers the JSON array. Errors, in this order of checks: the address is
// refused, the request fails or no head comes ("Cannot check llama.cpp releases: {error}");
// status 400 to 599 ("llama.cpp release lookup failed: {status error}"); the body cannot be read,
// exceeds kMaxReleaseListBytes or is not JSON ("Invalid llama.cpp release response: {error}");
// JSON that is not an array ("Unexpected llama.cpp release response."). Any io thread; the
// await is cancelled with its coroutine.
boost::asio::awaitable<Result<nlohmann::json>> fetch_llama_releases(
    HttpClient& http, RuntimeReleaseSource source, std::chrono::milliseconds timeout);

}  // namespace vellumo::catalog

#pragma once
// What every Hub API request goes through: the optional access token, one bounded exchange,
// and one failure text for the user per way it can fail.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "catalog/huggingface/hf_hub.h"

namespace vellumo::catalog {

// The bound on one Hub API exchange: connecting, sending, the head and the whole body.
inline constexpr std::chrono::seconds kHfRequestTimeout{25};

// The largest Hub API reply read; a search or a tree page is far smaller.
inline constexpr std::size_t kMaxHfReplyBytes = 16 * 1024 * 1024;

// A new HTTP client with default settings on the awaiting coroutine's executor: each Hub call
// owns one, sharing nothing with the application's client. Error: libcurl's failure to start.
boost::asio::awaitable<Result<std::shared_ptr<HttpClient>>> new_hf_http_client();

// `request` with the token attached as its bearer credential when, trimmed of Unicode white
// space, it is not empty; unchanged for none, "" or spaces only. The HTTP client sends it only
// to the request's own host (never across a redirect to another) and refuses, before any
// connection, one holding a byte below 0x20 or 0x7F. The token is never logged or shown.
HttpRequest with_hf_token(HttpRequest request, const std::optional<std::string>& token);

// A Hub reply: the JSON body and the head it came with.
struct HfReply {
  HttpResponseHead head;
  nlohmann::json body;
};

// Sends `request` (a GET from hf_get_request(), with the token attached by the caller) and
// parses the whole body as JSON. Errors: "Hugging Face connection failed: {error}" when the
// request is refused, cannot connect or fails before the head; for a status outside 200 to 299
// "Hugging Face HTTP <code> <reason>. If this repo is gated/private, accept its license on
// <host> and enter a read-only HF token." (the body unread); "Invalid Hugging Face response:
// {error}" when the body fails, exceeds kMaxHfReplyBytes or is not JSON. One request, no retry.
// Any io thread; cancelled with its coroutine.
boost::asio::awaitable<Result<HfReply>> send_hf_request(HttpClient& http, const HfHub& hub,
                                                        HttpRequest request);

}  // namespace vellumo::catalog

#pragma once
// Model discovery on the outside vision-language endpoint: its OpenAI-style model list, each
// model classified for the Vision settings.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "chat/vision/vl_model_entry.h"

namespace vellumo::chat {

// GETs vl_models_url(endpoint) with `http`, bounded by `timeout`, with the bearer key as
// vl_get_request() sends it, and answers one entry per element of the answer's "data" array
// (classify_vl_model(), in the provider's order, no sorting, duplicates kept; elements without
// a usable id left out). Errors: the texts of vl_models_url(); "Vision model discovery failed:
// <the HTTP client's error>"; "Vision model discovery returned HTTP <status>" (not 2xx);
// "Vision model list is not valid JSON"; "The provider did not return an OpenAI-compatible
// models.data array". No error text carries the key. Any thread; stores nothing.
boost::asio::awaitable<Result<std::vector<VlModelEntry>>> discover_vl_models(
    HttpClient& http, std::string endpoint, std::string api_key, std::chrono::milliseconds timeout);

}  // namespace vellumo::chat

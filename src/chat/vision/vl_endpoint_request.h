#pragma once
// Requests to the outside vision-language endpoint. Every caller of that endpoint builds its
// request here, so the API key travels one way only: as the bearer token of a request to the
// URL derived from the configured endpoint; never in a header of the caller's making, a log
// or an error text.
#include <chrono>
#include <string>
#include <string_view>

#include "base/http_client/http_client.h"

namespace vellumo::chat {

// GET `url`, bounded by `timeout`. Carries "Authorization: Bearer <key>" when `api_key`
// trimmed of white space is not empty, and no Authorization header otherwise. No redirect is
// followed. Pure.
vellumo::HttpRequest vl_get_request(std::string url, std::string_view api_key,
                                    std::chrono::milliseconds timeout);

// POST of `json_body` to `url` with "Content-Type: application/json"; otherwise as
// vl_get_request().
vellumo::HttpRequest vl_post_json_request(std::string url, std::string json_body,
                                          std::string_view api_key,
                                          std::chrono::milliseconds timeout);

}  // namespace vellumo::chat

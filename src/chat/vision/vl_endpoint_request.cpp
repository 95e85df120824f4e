/*
 * Builds requests for the HTTP client without sending them. The POST builder starts from the GET
 * one, so URL, timeout and key are handled alike, and then sets the method, content type and body.
 */
#include "chat/vision/vl_endpoint_request.h"

#include <utility>

#include "base/utf8.h"

namespace vellumo::chat {

vellumo::HttpRequest vl_get_request(std::string url, std::string_view api_key,
                                    std::chrono::milliseconds timeout) {
  vellumo::HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  const std::string_view key = trim_unicode_whitespace(api_key);
  if (!key.empty()) {
    // `key` is a view into the caller's buffer; the copy lets the request outlive it.
    request.bearer_token = std::string(key);
  }
  return request;
}

vellumo::HttpRequest vl_post_json_request(std::string url, std::string json_body,
                                          std::string_view api_key,
                                          std::chrono::milliseconds timeout) {
  vellumo::HttpRequest request = vl_get_request(std::move(url), api_key, timeout);
  request.method = "POST";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(json_body);
  return request;
}

}  // namespace vellumo::chat

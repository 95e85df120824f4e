/*
 * Builds the non-streaming chat request for one picture, sends it, and reduces the reply to a
 * description or a short error text. Only request_vision_description() waits on the network;
 * building and reading are separate functions that work on plain values.
 */
#include "chat/vision/vision_description_call.h"

#include <utility>

#include "base/http_client/http_client.h"
#include "base/json_input.h"
#include "base/json_write.h"
#include "base/utf8.h"
#include "chat/vision/vision_descriptions.h"
#include "chat/vision/vl_endpoint_request.h"

namespace vellumo::chat {

namespace {

constexpr char kNoBoundedText[] = "Vision provider returned no bounded text description";

}  // namespace

nlohmann::json vision_description_body(std::string_view model, const nlohmann::json& image_part) {
  // The explicit array() fixes the type, since a brace list made up of string-keyed pairs would
  // become a JSON object.
  nlohmann::json content = nlohmann::json::array(
      {{{"type", "text"}, {"text", kVisionDescriptionPrompt}}, image_part});
  return {{"model", model},
          {"stream", false},
          {"max_tokens", kVisionDescriptionMaxTokens},
          {"messages", nlohmann::json::array({{{"role", "user"}, {"content", std::move(content)}}})}};
}

Result<std::string> read_vision_description(const Result<vellumo::HttpResponse>& reply) {
  if (!reply) {
    return fail("Vision provider unavailable");
  }
  // Tested before parsing, so an HTML error page sent with status 500 is reported as "HTTP 500"
  // and not as an invalid response.
  if (!is_success_status(reply->status)) {
    return fail("Vision provider returned HTTP " + std::to_string(reply->status));
  }
  const auto parsed = parse_json_input(reply->body);
  if (!parsed) {
    return fail("Invalid Vision response");
  }
  static const nlohmann::json::json_pointer kContent("/choices/0/message/content");
  if (!parsed->contains(kContent) || !parsed->at(kContent).is_string()) {
    return fail(kNoBoundedText);
  }
  const auto& text = parsed->at(kContent).get_ref<const std::string&>();
  // The size is counted in bytes before trimming. An overlong text is refused, not cut short.
  if (text.size() > kMaxVisionDescriptionBytes || trim_unicode_whitespace(text).empty()) {
    return fail(kNoBoundedText);
  }
  return text;
}

// The time-out covers one image, so a request with eight new images, asked one after another, can
// wait up to eight times as long.
boost::asio::awaitable<Result<std::string>> request_vision_description(
    vellumo::HttpClient& http, const VisionProviderTarget& target,
    const nlohmann::json& image_part, std::chrono::milliseconds timeout) {
  const Result<vellumo::HttpResponse> reply = co_await http.request(vl_post_json_request(
      target.url, to_compact(vision_description_body(target.model, image_part)), target.api_key,
      timeout));
  co_return read_vision_description(reply);
}

}  // namespace vellumo::chat

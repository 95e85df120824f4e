/*
 * Builds the gateway's JSON error answers and adds the headers that go with them. The header
 * helpers take a response by value and return it, so they can be chained; refuse does this for a
 * whole refusal.
 */
#include "chat/gateway_error.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/json_response.h"

namespace vellumo::chat {

namespace {

constexpr std::string_view kRequestIdHeader = "x-request-id";

// Control bytes such as CR and LF are rejected, which keeps an id from ending its header line
// early. An empty value passes.
bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    // Where char is signed, a byte such as 0xC3 would be negative and count as below 0x20 without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

}  // namespace

api::CompleteResponse error_response(http::status status, std::string_view text) {
  return error_response_owned(status, std::string(text));
}

api::CompleteResponse error_response_owned(http::status status, std::string text) {
  nlohmann::json error;
  error["message"] = std::move(text);
  error["type"] = "vellumo_error";
  nlohmann::json body;
  body["error"] = std::move(error);
  return api::json_response(status, body);
}

api::CompleteResponse with_request_id(api::CompleteResponse response, std::string_view request_id) {
  if (is_valid_header_value(request_id)) {
    response.headers.set(kRequestIdHeader, request_id);
  }
  return response;
}

api::Response with_request_id(api::Response response, std::string_view request_id) {
  if (is_valid_header_value(request_id)) {
    // The generic lambda serves each alternative of the response variant, so all of them need a
    // `headers` member.
    std::visit([&](auto& answer) { answer.headers.set(kRequestIdHeader, request_id); },
               response);
  }
  return response;
}

api::CompleteResponse with_retry_after(api::CompleteResponse response, std::string_view seconds) {
  response.headers.set(http::field::retry_after, seconds);
  return response;
}

api::CompleteResponse refuse(std::string_view request_id, http::status status, std::string text,
                             std::optional<std::string_view> retry_after) {
  api::CompleteResponse answer =
      with_request_id(error_response_owned(status, std::move(text)), request_id);
  if (retry_after) {
    answer = with_retry_after(std::move(answer), *retry_after);
  }
  return answer;
}

}  // namespace vellumo::chat

/*
 * Builds JSON answers: both json_response overloads serialize through compact and pass the text to
 * json_text_response, which sets the content type.
 */
#include "api/json_response.h"

#include <string>
#include <utility>

namespace vellumo::api {

CompleteResponse json_text_response(http::status status, std::string text) {
  CompleteResponse answer{status, {}, std::move(text)};
  answer.headers.set(http::field::content_type, "application/json");
  return answer;
}

namespace {

template <class Json>
std::string compact(const Json& body) {
  // An indent of -1 keeps the text on one line; the library's default strict handler would throw
  // on invalid UTF-8.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

CompleteResponse json_response(http::status status, const nlohmann::json& body) {
  return json_text_response(status, compact(body));
}

CompleteResponse json_response(http::status status, const nlohmann::ordered_json& body) {
  return json_text_response(status, compact(body));
}

}  // namespace vellumo::api

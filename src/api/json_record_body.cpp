/*
 * Decides whether a content type counts as JSON and builds the plain-text answers for requests
 * that fail that test or whose body the record reader rejects. The header's read_json_record_body
 * runs the content type test first, so a body is parsed only once its type is accepted.
 */
#include "api/json_record_body.h"

#include <string>

#include "core/ascii_case.h"

namespace vellumo::api {

namespace {

std::string_view trim_blanks(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return value;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         core::equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  // Without a ";" find gives npos and substr keeps the whole value. "Application/JSON ;
  // charset=utf-8" is cut at the ";" and trimmed to "Application/JSON", which the comparisons
  // below accept.
  const auto media_type = trim_blanks(value.substr(0, value.find(';')));
  const auto slash = media_type.find('/');
  if (slash == std::string_view::npos ||
      !core::equals_ignoring_ascii_case(media_type.substr(0, slash), "application")) {
    return false;
  }
  const auto subtype = media_type.substr(slash + 1);
  // The size test demands a name before the suffix: "+json" alone has 5 characters and is refused,
  // "problem+json" has 12 and passes.
  return core::equals_ignoring_ascii_case(subtype, "json") ||
         (subtype.size() > 5 && ends_with_ignoring_case(subtype, "+json"));
}

CompleteResponse json_content_type_refusal() {
  return plain_text_response(http::status::unsupported_media_type,
                             "Expected request with `Content-Type: application/json`");
}

CompleteResponse json_body_refusal(const JsonTextError& error) {
  if (error.fault == JsonTextFault::syntax) {
    return plain_text_response(http::status::bad_request,
                               "Failed to parse the request body as JSON: " + error.message);
  }
  std::string text = "Failed to deserialize the JSON body into the target type: ";
  if (!error.place.empty()) {
    text += error.place + ": ";
  }
  return plain_text_response(http::status::unprocessable_entity, text + error.message);
}

}  // namespace vellumo::api

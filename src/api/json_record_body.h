#pragma once
// The request body of a route read as one declared record (base/json_text/json_record_reader.h),
// or the server's plain-text refusal, given before the handler does anything else:
//   415 "Expected request with `Content-Type: application/json`" when the content type is not
//       application/json or another application type with the "+json" suffix;
//   400 "Failed to parse the request body as JSON: <message>" when the body is not one JSON
//       value followed by nothing but white space;
//   422 "Failed to deserialize the JSON body into the target type: [<place>: ]<message>" when
//       the JSON does not fit the record (a missing, repeated or mistyped field).
// A body over the route's limit never reaches here (the server answers 413 itself).
#include <expected>
#include <string_view>

#include "api/http_types.h"
#include "base/json_text/json_record_reader.h"

namespace vellumo::api {

// True for "application/json" and "application/<name>+json", letters in any case, parameters
// after ";" allowed.
bool is_json_content_type(std::string_view value);

// The refusal of a request without a JSON content type (415).
CompleteResponse json_content_type_refusal();

// The refusal of a body the record reader failed on (400 or 422, as above).
CompleteResponse json_body_refusal(const JsonTextError& error);

// The body of `request` as a T, or its refusal.
template <JsonRecord T>
std::expected<T, CompleteResponse> read_json_record_body(const HttpRequest& request) {
  const auto content_type = request.headers.find(http::field::content_type);
  if (content_type == request.headers.end() || !is_json_content_type(content_type->value())) {
    return std::unexpected(json_content_type_refusal());
  }
  auto record = read_json_record<T>(request.body);
  if (!record) {
    return std::unexpected(json_body_refusal(record.error()));
  }
  return std::move(*record);
}

}  // namespace vellumo::api

/*
 * Builds the JSON replies with a fixed body. The two error builders differ only in where "code"
 * stands among the keys, and the ordered JSON type keeps that insertion order in the text sent.
 */
#include "reply.h"

namespace vellumo::fake_engine {

using Json = nlohmann::ordered_json;

std::string to_body(const Json& value) {
  // Invalid UTF-8 is replaced with U+FFFD instead of making dump throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

FixedReply json_reply(const Json& value, unsigned status) {
  return FixedReply{.status = status, .body = to_body(value)};
}

FixedReply gate_error(unsigned code, std::string_view message, std::string_view type) {
  Json error;
  error["message"] = message;
  error["type"] = type;
  error["code"] = code;
  return json_reply(Json{{"error", error}}, code);
}

FixedReply handler_error(unsigned code, std::string_view message, std::string_view type) {
  Json error;
  error["code"] = code;
  error["message"] = message;
  error["type"] = type;
  return json_reply(Json{{"error", error}}, code);
}

FixedReply loading_reply() { return gate_error(503, "Loading model", "unavailable_error"); }

FixedReply not_found_reply() { return gate_error(404, "File Not Found", "not_found_error"); }

}  // namespace vellumo::fake_engine

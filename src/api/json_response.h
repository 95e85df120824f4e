#pragma once
// Answers with a JSON body (content type "application/json"), written compactly; invalid UTF-8
// in a text is replaced instead of failing the answer.
#include <nlohmann/json.hpp>

#include <string>

#include "api/http_types.h"

namespace vellumo::api {

// `text`, which is JSON already.
CompleteResponse json_text_response(http::status status, std::string text);

// A generic map: keys in ascending byte order.
CompleteResponse json_response(http::status status, const nlohmann::json& body);

// A record: keys in their declared order.
CompleteResponse json_response(http::status status, const nlohmann::ordered_json& body);

}  // namespace vellumo::api

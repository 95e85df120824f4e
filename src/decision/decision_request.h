#pragma once
// The decision request as the gateway checks it before the provider sees it, and the decision
// error with which the decision routes refuse.
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/http_types.h"

namespace vellumo::decision {

// Whether `request` is a decision request the provider may get: an object whose "questions"
// holds 1 to 8 questions; "images", when present, at most one string starting "data:image/";
// "videos", when present, an empty array; each question (in ascending id order) without inline
// media, without "render" "media", of type "noul", "score" (2 to 10 string labels in
// "criteria") or "choice" (1 to 255 entries in "criteria"). Other keys pass unchecked.
bool validate_decision_request(const nlohmann::json& request);

// Whether `value` holds, at any depth, an object key "image" or "video" whose value is not a
// non-negative integer.
bool contains_inline_media(const nlohmann::json& value);

// `status` with the JSON body {"error":{"code":<code>,"fallback":"system2","type":
// "decision_error"}}.
api::CompleteResponse decision_error_response(http::status status, std::string_view code);

// The status of each decision error code: 400 "INVALID_DECISION_REQUEST", 429 "DECISION_BUSY",
// 502 for "INVALID_PROVIDER_RESPONSE", "PROVIDER_REJECTED" and "INVALID_DECISION_RESPONSE",
// 503 for every other code (the provider manager's among them).
http::status decision_error_status(std::string_view code);

// decision_error_response with the status of decision_error_status.
api::CompleteResponse decision_error(std::string_view code);

}  // namespace vellumo::decision

#pragma once
// GatewayErrorBody: the gateway's own error answer, {"error":{"message":<text>,
// "type":"vellumo_error"}} as compact JSON with content type "application/json", and the
// headers every answer of a chat request carries.
#include <optional>
#include <string>
#include <string_view>

#include "api/http_types.h"

namespace vellumo::chat {

// A GatewayErrorBody answer with `status` and the message `text` (copied).
api::CompleteResponse error_response(http::status status, std::string_view text);

// The same for a formatted message the caller built and hands over.
api::CompleteResponse error_response_owned(http::status status, std::string text);

// `response` with the header x-request-id set to `request_id`; unchanged when the id is not a
// valid header value (a byte below 0x20 other than a tab, or 0x7F). Every answer of a chat
// request passes through it.
api::Response with_request_id(api::Response response, std::string_view request_id);
api::CompleteResponse with_request_id(api::CompleteResponse response, std::string_view request_id);

// `response` with the header Retry-After set to `seconds` (whole seconds as decimal text).
api::CompleteResponse with_retry_after(api::CompleteResponse response, std::string_view seconds);

// A refusal of a chat request: the GatewayErrorBody of `text` with `status`, x-request-id and,
// when given, Retry-After.
api::CompleteResponse refuse(std::string_view request_id, http::status status, std::string text,
                             std::optional<std::string_view> retry_after = std::nullopt);

}  // namespace vellumo::chat

#pragma once
// GatewayErrorBody: the gateway's own error answer, {"error":{"message":<text>,
// "type":"vellumo_error"}} as compact JSON with content type "application/json", and the
// headers every answer of a chat request carries.
#include <optional>
#include <string>
#include <string_view>

#include "api/http_types.h"

namespace vellumo::gateway {

// A GatewayErrorBody answer with `status` and the message `text` (copied).
CompleteResponse error_response(http::status status, std::string_view text);

// The same for a formatted message the caller built and hands over.
CompleteResponse error_response_owned(http::status status, std::string text);

// `response` with the header x-request-id set to `request_id`; unchanged when the id is not a
// valid header value (a byte below 0x20 other than a tab, or 0x7F). Every answer of a chat
// request passes through it.
Response with_request_id(Response response, std::string_view request_id);
CompleteResponse with_request_id(CompleteResponse response, std::string_view request_id);

// `response` with the header Retry-After set to `seconds` (whole seconds as decimal text).
CompleteResponse with_retry_after(CompleteResponse response, std::string_view seconds);

// A refusal of a chat request: the GatewayErrorBody of `text` with `status`, x-request-id and,
// when given, Retry-After.
CompleteResponse refuse(std::string_view request_id, http::status status, std::string text,
                        std::optional<std::string_view> retry_after = std::nullopt);

}  // namespace vellumo::gateway

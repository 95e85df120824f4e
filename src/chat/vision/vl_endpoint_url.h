#pragma once
// The URLs of the outside vision-language endpoint, derived from the endpoint text the user
// typed (a "/v1" base, a models URL or a chat-completions URL). Pure functions.
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::chat {

// The chat-completions URL of `endpoint`, without query or fragment.
// Errors, checked in this order: "Vision API URL is invalid" (not an absolute URL),
// "Vision API URL must be an HTTP(S) endpoint" (another scheme or no host),
// "Do not put API credentials in the URL" (a user name or password),
// "Enter a /v1 base URL or /v1/chat/completions endpoint" (any other path).
Result<std::string> normalize_vl_chat_url(std::string_view endpoint);

// The model-list URL of `endpoint`: the chat-completions URL with its "/chat/completions"
// replaced by "/models". Errors: those of normalize_vl_chat_url().
Result<std::string> vl_models_url(std::string_view endpoint);

// Whether two endpoint texts name the same endpoint: the same text, or texts whose model-list
// URLs are equal (so "http://h/v1" and "http://h/v1/chat/completions" are one endpoint). A
// stored key may be sent only to the endpoint it was stored with.
bool same_vl_endpoint(std::string_view first, std::string_view second);

}  // namespace vellumo::chat

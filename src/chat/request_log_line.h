#pragma once
// The request log line: what arrived, in one inference-log entry.
#include <string>

#include <nlohmann/json.hpp>

#include "chat/chat_request.h"

namespace vellumo::chat {

// The size summary of a body for `endpoint_kind`: "{n} message(s)" for "chat/completions";
// for "completions" (the "prompt") and "responses" (the "input"): "X {c} chars" for a string,
// "{n} X item(s)" for an array, "X supplied" for another value, "X omitted" when absent.
std::string request_summary(core::EndpointKind endpoint_kind, const nlohmann::json& body);

// Sets request.stream (the body's "stream" is the JSON value true) and logs (info, "request",
// "API received • POST /v1/{kind} • {summary} • stream={true|false} | {cache session}") with
// the request model, the stream flag, the body's length and the context-window snapshot.
void log_request_received(ChatRequest& request);

}  // namespace vellumo::chat

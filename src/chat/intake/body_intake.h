#pragma once
// The first stage of a chat request: its body parsed as JSON, and the workload hint taken out.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// Removes the member "vellumo_workload" from an object `body` and answers its value when it
// was a string (any other value is removed too and gives none). A body that is not an object
// is left alone.
std::optional<std::string> take_workload_hint(nlohmann::json& body);

// Parses request.raw_body as one JSON value into request.body (a value that is not an object
// passes too) and takes the workload hint into request.workload. Refuses what cannot be
// parsed, a NUL byte and nesting deeper than kMaxJsonDepth included (parse_json_input): logs
// (error, "request", "Rejected invalid JSON: <parser text>", statusCode 400, elapsedMs) and
// answers 400 "Invalid JSON: <parser text>".
StageResult<> parse_request_body(ChatRequest& request);

// The body intake: parse_request_body, inline or, for a large body, on the blocking pool
// (run_body_work). request.raw_body stays for the intake rules' caller, which keeps it only
// for a sliding request (request.body_bytes keeps its size). Same answers as
// parse_request_body. Runs on the request's strand.
// REQUIRES: request.blocking is set when the body is large.
boost::asio::awaitable<StageResult<>> take_in_body(ChatRequest& request);

}  // namespace vellumo::chat

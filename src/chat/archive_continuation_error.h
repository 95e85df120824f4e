#pragma once
// The error side of an archive continuation on the chat road: the one server-sent event that
// ends a guarded stream which could not deliver a verified answer, and the error of a BrambleDex
// retry without the runtime generation of its original request.
#include <string>
#include <string_view>

namespace vellumo::chat {

// The error of a BrambleDex archive retry whose request carried no runtime generation.
inline constexpr std::string_view missing_runtime_generation = "missing original runtime generation";

// The code of an echo that no continuation can repair (its type is "invalid_request_error").
inline constexpr std::string_view kArchiveContinuationFailed = "archive_continuation_failed";

// The event bytes: "data: " {"error":{"code":<code>,"message":<message>,"type":<type>}}, two line
// feeds, "data: [DONE]" and two line feeds; the type is "invalid_request_error" for
// "archive_continuation_failed" and "server_error" for every other code. Pure; any thread.
std::string archive_continuation_error(std::string_view message, std::string_view code);

}  // namespace vellumo::chat

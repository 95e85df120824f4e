#pragma once
// What the stages of a chat request share: the answer of a stage that may end the request, and
// the inference-log entries written under the request's id.
#include <cstdint>
#include <expected>
#include <string>

#include "api/http_types.h"
#include "chat/chat_request.h"
#include "core/inference_log/inference_log_entry.h"

namespace vellumo::chat {

// A stage's answer: what it found for the stages after it (nothing for most stages) when the
// request goes on, or the refusal that ends the request (x-request-id already set).
template <class T = void>
using StageResult = std::expected<T, api::CompleteResponse>;

// Milliseconds since the request entered the handler (monotonic).
std::uint64_t elapsed_ms(const ChatRequest& request);

// An entry of `request`'s id with `level`, `stage` and `message`; every other field absent.
core::InferenceLogEntry request_entry(const ChatRequest& request, core::LogLevel level,
                                      std::string stage, std::string message);

// Pushes `entry` to the inference log of the request's state.
void log_request_event(const ChatRequest& request, core::InferenceLogEntry entry);

}  // namespace vellumo::chat

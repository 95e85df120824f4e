#pragma once
// Asking the engine for the usage chunk of a streamed answer.
#include "chat/chat_request.h"

namespace vellumo::chat {

// For a streamed request to a managed engine or BrambleDex with an object body: an absent
// "stream_options" becomes {}, and an object "stream_options" without "include_usage" gets
// "include_usage": true (a value the client set, true or false, is kept).
void request_stream_usage(ChatRequest& request);

}  // namespace vellumo::chat

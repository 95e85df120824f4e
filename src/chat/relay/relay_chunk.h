#pragma once
// What the relay notes of each upstream chunk before passing it on unchanged.
#include <string_view>

#include "chat/relay/relay_state.h"

namespace vellumo::chat {

// Counts the chunk, feeds it to the completion watch (event streams) and the side evaluation,
// notes the first response chunk and the first generated content, and pushes the throttled
// progress entries: for comment-only chunks of an event stream before any content at most
// every 30 s ("Still processing prompt", or "Engine generating" once the engine log shows
// generation), for other chunks "Responding started" on the first and then at most every 2 s
// ("Generating ..." or "Waiting for first generated token ...").
void observe_chunk(ResponseRelay& relay, std::string_view chunk);

}  // namespace vellumo::chat

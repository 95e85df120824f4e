#pragma once
// Progress entries while a streaming answer is relayed: the engine log's live figures and the
// relay's own throttled entries.
#include <string>

#include "chat/relay/relay_state.h"

namespace vellumo::chat {

// Pushes a "running" entry with `stage`, `message` and the relay's figures (the first-chunk
// time as ttftMs) and notes now as the relay's last progress time.
void log_progress_entry(ResponseRelay& relay, std::string stage, std::string message);

// One streaming update: reads the engine log lines written since the last update and, when
// they changed the live figures, copies them into the relay's metrics and pushes a "prefill"
// or "generation" entry. Does nothing for an answer that is not an event stream (unless
// BrambleDex serves it), for BrambleDex answers with native metrics in their events, and
// after a second request came in flight (that switches the tracker off for good). Log read
// errors are dropped: progress is only informative.
void update_stream_progress(ResponseRelay& relay);

// Whether the engine log has shown the request's generation running.
bool tracker_reports_generation(ResponseRelay& relay);

}  // namespace vellumo::chat

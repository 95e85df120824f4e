#pragma once
// The two ways a relay ends: the upstream answer ended (finish_response), or the body was
// dropped before that (on_relay_dropped: the client left, or the relay stopped on an error).
#include "chat/relay/relay_state.h"

namespace vellumo::chat {

// The end-of-answer evaluation: upstream error events of an event stream ("upstream_sse_error"
// entry, answer failed), the rest of the buffered text, rates estimated where the engine gave
// none, and the final "response" entry: "success" for a successful answer not marked failed
// (the entry the token-usage ledger records), else "error". A successful and complete answer
// (event stream: "[DONE]" seen and no error event; otherwise a JSON body) disarms the request
// guard. `closed_after_terminal`: the client left after the terminal choice. Runs once; the
// relay is finished afterwards.
void finish_response(ResponseRelay& relay, bool closed_after_terminal);

// The body is dropped. After finish_response nothing happens. An answer that still counts as
// complete (an upstream error event seen, or successful with "[DONE]" seen, or a BrambleDex
// answer with final native rates and a finish reason) is finished; otherwise the upstream is
// released (closing the engine connection) and a "warning" entry says why the answer ended
// early ("cancelled", or "client_closed" for BrambleDex). The relay is finished afterwards.
void on_relay_dropped(ResponseRelay& relay);

}  // namespace vellumo::chat

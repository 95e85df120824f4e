#pragma once
// The test engine's request handling without sockets: one request in, one reply out.
#include "engine_state.h"
#include "reply.h"
#include "request.h"

namespace vellumo::fake_engine {

// Answers a request the way llama-server does, checks in this order: a CORS preflight
// (OPTIONS) is answered for any path; with an API key, a request to a keyed path without
// "Authorization: Bearer <key>" or "X-Api-Key: <key>" is a 401; while loading, every request is
// a 503; then the route table, where an unknown path, or a known one with another method, is a
// 404. A malformed JSON body is a 500 carrying the JSON parser's message. Io thread only.
Reply answer_request(const IncomingRequest& request, EngineState& state);

}  // namespace vellumo::fake_engine

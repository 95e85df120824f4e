#pragma once
// One client connection: requests are read, recorded, answered in turn (keep-alive), until the
// client closes, an answer says close, or a scripted drop ends it.
#include "asio_net.h"
#include "engine_state.h"
#include "request_recorder.h"

namespace vellumo::fake_engine {

// Serves the connection on the io thread. `state` and `recorder` outlive the io context.
net::awaitable<void> serve_connection(tcp::socket socket, EngineState& state,
                                      RequestRecorder& recorder);

}  // namespace vellumo::fake_engine

#pragma once
// Delivering a generation over time: the slot is busy meanwhile and the task's lines go to the
// engine log. A client that leaves ends the generation at once (nothing more is written, the
// slot turns idle), or, with a scripted time to keep generating, after that time.
#include "asio_net.h"
#include "engine_state.h"
#include "reply.h"
#include "response_writer.h"

namespace vellumo::fake_engine {

// Runs the generation on `socket`: streamed as server-sent events in chunked encoding, or as
// one JSON body after the generation time. Reads from the socket meanwhile to notice a client
// that leaves; bytes read go to `buffer` for the next request. Completes with true when the
// connection may serve another request.
net::awaitable<bool> deliver_generation(tcp::socket& socket, beast::flat_buffer& buffer,
                                        const GenerationReply& reply, EngineState& state,
                                        const ResponseContext& context);

}  // namespace vellumo::fake_engine

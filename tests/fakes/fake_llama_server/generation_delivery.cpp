#include "generation_delivery.h"

namespace vellumo::fake_engine {

// Awaited results are kept in named variables throughout: g++ 12 miscompiles a co_await inside
// a condition or next to temporaries (the awaited frame is destroyed twice).

namespace {

using namespace net::experimental::awaitable_operators;

// Completes with false when the wait was cancelled.
net::awaitable<bool> wait_for(std::chrono::milliseconds delay) {
  net::steady_timer timer(co_await net::this_coro::executor, delay);
  const auto [error] = co_await timer.async_wait(as_value);
  co_return !error;
}

bool drops_here(const GenerationReply& reply, std::size_t write_index) {
  return reply.close_after_chunks && write_index <= reply.script.piece_writes &&
         write_index == *reply.close_after_chunks;
}

net::awaitable<bool> answer_whole(tcp::socket& socket, const GenerationReply& reply,
                                  const ResponseContext& context) {
  const bool generated = co_await wait_for(reply.chunk_delay * static_cast<int>(reply.pieces));
  if (!generated || reply.close_after_chunks) co_return false;
  const FixedReply answer{.body = reply.script.writes.front()};
  const bool reusable = co_await write_fixed(socket, answer, context);
  co_return reusable;
}

net::awaitable<bool> stream_events(tcp::socket& socket, const GenerationReply& reply,
                                   const ResponseContext& context) {
  http::response<http::empty_body> response{http::status::ok, context.version};
  start_header(response, context);
  response.set("X-Accel-Buffering", "no");
  response.set(http::field::content_type, "text/event-stream");
  response.chunked(true);
  response.keep_alive(context.keep_alive);
  http::response_serializer<http::empty_body> serializer{response};
  const auto [header_error, header_bytes] =
      co_await http::async_write_header(socket, serializer, as_value);
  if (header_error) co_return false;
  const auto& writes = reply.script.writes;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (drops_here(reply, i)) co_return false;
    if (i < reply.script.piece_writes) {
      const bool waited = co_await wait_for(reply.chunk_delay);
      if (!waited) co_return false;
    }
    const auto chunk = http::make_chunk(net::buffer(writes[i]));
    const auto [error, n] = co_await net::async_write(socket, chunk, as_value);
    if (error) co_return false;
  }
  const auto last_chunk = http::make_chunk_last();
  const auto [error, n] = co_await net::async_write(socket, last_chunk, as_value);
  co_return !error && context.keep_alive;
}

// Completes when the client closes its side (or the connection fails).
net::awaitable<void> wait_for_hangup(tcp::socket& socket, beast::flat_buffer& buffer) {
  for (;;) {
    const auto [error, read] = co_await socket.async_read_some(buffer.prepare(4096), as_value);
    if (error) co_return;
    buffer.commit(read);
  }
}

}  // namespace

net::awaitable<bool> deliver_generation(tcp::socket& socket, beast::flat_buffer& buffer,
                                        const GenerationReply& reply, EngineState& state,
                                        const ResponseContext& context) {
  const EngineState::SlotLease lease = state.occupy_slot(reply.slot_tokens);
  auto generation =
      reply.stream ? stream_events(socket, reply, context) : answer_whole(socket, reply, context);
  auto hangup = wait_for_hangup(socket, buffer);
  const auto outcome = co_await (std::move(generation) || std::move(hangup));
  co_return outcome.index() == 0 && std::get<0>(outcome);
}

}  // namespace vellumo::fake_engine

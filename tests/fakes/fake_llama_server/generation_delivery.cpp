#include "generation_delivery.h"

#include <algorithm>

#include "task_log.h"

namespace vellumo::fake_engine {

// Awaited results are kept in named variables throughout: g++ 12 miscompiles a co_await inside
// a condition or next to temporaries (the awaited frame is destroyed twice).

namespace {

using namespace net::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Completes with false when the wait was cancelled.
net::awaitable<bool> wait_until(Clock::time_point when) {
  net::steady_timer timer(co_await net::this_coro::executor, when);
  const auto [error] = co_await timer.async_wait(as_value);
  co_return !error;
}

net::awaitable<bool> wait_for(std::chrono::milliseconds delay) {
  const bool waited = co_await wait_until(Clock::now() + delay);
  co_return waited;
}

// Processes the prompt over the first-token delay, logging the progress after each batch.
// Completes with false when cancelled.
net::awaitable<bool> process_prompt(const GenerationReply& reply, TaskLog& task) {
  const auto start = Clock::now();
  for (const PrefillStep& step : prefill_steps(reply.timings)) {
    const auto due =
        start + std::chrono::duration_cast<Clock::duration>(reply.first_token_delay * step.share);
    const bool waited = co_await wait_until(due);
    if (!waited) co_return false;
    task.prompt_progress(step);
  }
  co_return true;
}

// What comes before write `index` of a stream: the prompt before the first, the chunk delay
// before each later piece.
net::awaitable<bool> wait_before_write(const GenerationReply& reply, std::size_t index,
                                       TaskLog& task) {
  bool waited = true;
  if (index == 0) {
    waited = co_await process_prompt(reply, task);
  } else if (index < reply.script.piece_writes) {
    waited = co_await wait_for(reply.chunk_delay);
  }
  co_return waited;
}

bool drops_here(const GenerationReply& reply, std::size_t write_index) {
  return reply.close_after_chunks && write_index <= reply.script.piece_writes &&
         write_index == *reply.close_after_chunks;
}

// The generation is over once its pieces are written: the server logs its timings then.
bool generation_ends_here(const GenerationReply& reply, std::size_t write_index) {
  return reply.script.completes && write_index == reply.script.piece_writes;
}

net::awaitable<bool> answer_whole(tcp::socket& socket, const GenerationReply& reply,
                                  const ResponseContext& context, TaskLog& task) {
  const bool prompted = co_await process_prompt(reply, task);
  if (!prompted) co_return false;
  const bool generated = co_await wait_for(later_pieces_time(reply.pieces, reply.chunk_delay));
  if (!generated || reply.close_after_chunks) co_return false;
  task.timings(reply.timings);
  const FixedReply answer{.body = reply.script.writes.front()};
  const bool reusable = co_await write_fixed(socket, answer, context);
  co_return reusable;
}

net::awaitable<bool> stream_events(tcp::socket& socket, const GenerationReply& reply,
                                   const ResponseContext& context, TaskLog& task) {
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
  const std::size_t ends_at = std::min(writes.size(), reply.end_after_chunks.value_or(writes.size()));
  for (std::size_t i = 0; i < ends_at; ++i) {
    if (drops_here(reply, i)) co_return false;
    const bool waited = co_await wait_before_write(reply, i, task);
    if (!waited) co_return false;
    if (generation_ends_here(reply, i)) task.timings(reply.timings);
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

// The engine goes on with a generation its client has left for `time`; `lease` keeps the slot
// processing until then.
net::awaitable<void> keep_generating([[maybe_unused]] EngineState::SlotLease lease, TaskLog task,
                                     std::chrono::milliseconds time, std::uint64_t slot_tokens) {
  co_await wait_for(time);
  task.released(slot_tokens);
}

}  // namespace

net::awaitable<bool> deliver_generation(tcp::socket& socket, beast::flat_buffer& buffer,
                                        const GenerationReply& reply, EngineState& state,
                                        const ResponseContext& context) {
  EngineState::SlotLease lease = state.occupy_slot(reply.slot_tokens);
  TaskLog task(state.log(), lease.slot().value_or(0), state.next_task_id());
  auto generation = reply.stream ? stream_events(socket, reply, context, task)
                                 : answer_whole(socket, reply, context, task);
  auto hangup = wait_for_hangup(socket, buffer);
  const auto outcome = co_await (std::move(generation) || std::move(hangup));
  const bool client_left = outcome.index() == 1;
  if (client_left) task.cancelled();
  if (client_left && reply.keep_generating_after_disconnect.count() > 0) {
    net::co_spawn(socket.get_executor(),
                  keep_generating(std::move(lease), task, reply.keep_generating_after_disconnect,
                                  reply.slot_tokens),
                  report_task_failure);
    co_return false;
  }
  task.released(reply.slot_tokens);
  co_return !client_left && std::get<0>(outcome);
}

}  // namespace vellumo::fake_engine

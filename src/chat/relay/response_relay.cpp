#include "chat/relay/response_relay.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <utility>

#include "api/queue/unless_ticket_cancelled.h"
#include "base/http_client/http_client.h"
#include "chat/forwarding/stream_progress.h"
#include "chat/relay/relay_chunk.h"
#include "chat/relay/relay_finish.h"
#include "chat/relay/relay_state.h"
#include "core/inference_log/inference_log.h"

namespace vellumo::chat {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kProgressTick{1};
constexpr char kOperatorCancelEvent[] =
    "data: {\"error\":{\"message\":\"Vellumo request cancelled by local operator\","
    "\"type\":\"cancelled\",\"code\":\"request_cancelled\"}}\n\ndata: [DONE]\n\n";

using ChunkResult = Result<std::optional<std::string>>;

// What woke the relay.
struct Wake {
  enum class Kind { cancelled, tick, chunk } kind;
  ChunkResult chunk;
};

// The relay of one answer, owned by the body producer. Whatever way the body ends (the
// upstream ended, the client left, the producer never ran), end() runs once: the drop path,
// then the Fenn4 progress watcher ends and the upstream and the request guard are dropped (an
// armed guard starts the native drain).
class RelayBody {
 public:
  // Starts reading `source`, when there is one, on `executor` (the producer's).
  RelayBody(std::unique_ptr<ResponseRelay> relay, std::optional<ChunkSource> source,
            const asio::any_io_executor& executor)
      : relay_(std::move(relay)) {
    if (source) {
      relay_->upstream = std::make_unique<UpstreamReader>(executor, std::move(*source));
    }
  }
  ~RelayBody() { end(); }
  RelayBody(const RelayBody&) = delete;
  RelayBody& operator=(const RelayBody&) = delete;

  ResponseRelay& relay() { return *relay_; }

  void end() noexcept {
    if (ended_) return;
    ended_ = true;
    try {
      on_relay_dropped(*relay_);
    } catch (...) {
      // Logging failed; the guard below must still be dropped.
    }
    relay_->progress.end_watcher();
    relay_->upstream.reset();
    relay_->guard.reset();
  }

 private:
  std::unique_ptr<ResponseRelay> relay_;
  bool ended_ = false;
};

// Ends the body when the producer's frame goes, on return, on an exception and when the
// client's departure cancels it.
struct EndOnExit {
  std::shared_ptr<RelayBody> body;
  ~EndOnExit() { body->end(); }
};

asio::awaitable<Wake> next_wake(ResponseRelay& relay, asio::steady_timer& timer, bool ticking) {
  if (relay.ticket && relay.ticket->cancelled()) {
    co_return Wake{Wake::Kind::cancelled, {}};
  }
  // A chunk that is there already needs no race: a fast engine's burst is relayed without one
  // wait per chunk.
  if (auto ready = relay.upstream->try_next()) {
    co_return Wake{Wake::Kind::chunk, std::move(*ready)};
  }
  if (ticking) {
    auto woke =
        co_await api::unless_ticket_cancelled(relay.ticket, relay.upstream->next_before(timer));
    if (!woke) co_return Wake{Wake::Kind::cancelled, {}};
    if (*woke) co_return Wake{Wake::Kind::chunk, std::move(**woke)};
    co_return Wake{Wake::Kind::tick, {}};
  }
  auto chunk = co_await api::unless_ticket_cancelled(relay.ticket, relay.upstream->next());
  if (!chunk) co_return Wake{Wake::Kind::cancelled, {}};
  co_return Wake{Wake::Kind::chunk, std::move(*chunk)};
}

// The local operator cancelled the request: the upstream is closed. An event stream gets the
// cancellation event and goes on to its end, which the released upstream reaches at once (the
// answer ends as failed): answers none. Any other body is cut off: answers
// StreamEnd::cancelled.
asio::awaitable<std::optional<api::StreamEnd>> cancel_by_operator(ResponseRelay& relay,
                                                                  api::ChunkWriter& writer) {
  relay.upstream->release();
  relay.ticket.reset();
  relay.mark_failed();
  core::push_inference_event(
      *relay.state, relay.entry(core::LogLevel::warning, "cancelled",
                                "Local operator cancelled active inference; draining owned native task"));
  if (!relay.is_sse) {
    co_return api::StreamEnd::cancelled;
  }
  const Result<void> written = co_await writer.write(kOperatorCancelEvent);
  (void)written;  // a client that left meanwhile changes nothing: the answer failed already
  co_return std::nullopt;
}

// The upstream failed mid-body: the answer is cut off.
api::StreamEnd fail_on_read_error(ResponseRelay& relay, const std::string& error) {
  relay.mark_failed();
  core::push_inference_event(*relay.state,
                             relay.entry(core::LogLevel::error, "response",
                                         "Response stream failed: " + error));
  return api::StreamEnd::failed;
}

// Relays the upstream until it ends, the client leaves, the operator cancels or the upstream
// fails.
asio::awaitable<api::StreamEnd> relay_engine_stream(ResponseRelay& relay,
                                                    api::ChunkWriter& writer) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const bool ticking = relay.is_sse && relay.progress.has_source();
  auto deadline = std::chrono::steady_clock::now();  // the relay start is the first deadline
  for (;;) {
    if (ticking && std::chrono::steady_clock::now() >= deadline) {
      update_stream_progress(relay);
      deadline = std::chrono::steady_clock::now() + kProgressTick;
    }
    timer.expires_at(deadline);
    Wake wake = co_await next_wake(relay, timer, ticking);
    if (wake.kind == Wake::Kind::cancelled) {
      if (const std::optional<api::StreamEnd> end = co_await cancel_by_operator(relay, writer)) {
        co_return *end;
      }
      continue;
    }
    if (wake.kind == Wake::Kind::tick) {
      continue;
    }
    if (!wake.chunk) {
      co_return fail_on_read_error(relay, wake.chunk.error());
    }
    if (!*wake.chunk) {
      finish_response(relay, false);
      co_return api::StreamEnd::complete;
    }
    // The bytes go to the client before the gateway looks at them: parsing a burst of events
    // must not delay them.
    const Result<void> written = co_await writer.write(**wake.chunk);
    observe_chunk(relay, **wake.chunk);
    if (!written) {
      co_return api::StreamEnd::client_left;  // the drop path runs when the body ends
    }
  }
}

// A body that was read whole before the relay: one chunk, then the end.
asio::awaitable<api::StreamEnd> relay_read_body(ResponseRelay& relay, api::ChunkWriter& writer) {
  const std::string body = std::move(*relay.read_body);
  relay.read_body.reset();
  if (!body.empty()) {
    observe_chunk(relay, body);
    const Result<void> written = co_await writer.write(body);
    if (!written) {
      co_return api::StreamEnd::client_left;
    }
  }
  finish_response(relay, false);
  co_return api::StreamEnd::complete;
}

asio::awaitable<api::StreamEnd> produce_body(std::shared_ptr<RelayBody> body,
                                             api::ChunkWriter& writer) {
  const EndOnExit end{body};
  ResponseRelay& relay = body->relay();
  if (relay.read_body) {
    const api::StreamEnd ended = co_await relay_read_body(relay, writer);
    co_return ended;
  }
  const api::StreamEnd ended = co_await relay_engine_stream(relay, writer);
  co_return ended;
}

std::unique_ptr<ResponseRelay> make_relay(RelayStart& start) {
  ChatRequest& request = start.request;
  auto relay = std::make_unique<ResponseRelay>(ResponseRelay{
      .state = request.state,
      .request_id = request.request_id,
      .model = request.model,
      .request_start = request.start,
      .status = static_cast<std::uint16_t>(start.status),
      .context_window = request.context_window,
      .stream = request.stream,
      .is_sse = start.content_type &&
                start.content_type->find("text/event-stream") != std::string::npos,
      .brambledex = request.backend.mode == core::BackendMode::brambledex,
      .prompt_chars = request.prompt_chars,
      .ticket = start.guard.ticket(),
      .archive_guard = std::move(start.archive_guard),
      .guard = std::move(start.guard),
      .progress = std::move(start.progress),
  });
  relay->successful = is_success_status(start.status);
  relay->tracking.native_metrics =
      relay->brambledex && request.state->brambledex_batch_slots.load() >= 2;
  relay->metrics.context_prompt_tokens = request.context_prompt_tokens;
  if (auto* whole = std::get_if<std::string>(&start.body)) {
    relay->read_body = std::move(*whole);
  }
  return relay;
}

}  // namespace

api::Response relay_engine_answer(RelayStart start) {
  api::StreamingResponse answer;
  answer.status = static_cast<http::status>(start.status);
  if (start.content_type) {
    answer.headers.set(http::field::content_type, *start.content_type);
  }
  answer.headers.set("x-request-id", start.request.request_id);
  std::optional<ChunkSource> source;
  if (auto* upstream = std::get_if<HttpStream>(&start.body)) {
    source = stream_chunks(std::move(*upstream));
  } else if (auto* guarded = std::get_if<ChunkSource>(&start.body)) {
    source = std::move(*guarded);
  }
  auto body = std::make_shared<RelayBody>(make_relay(start), std::move(source), start.executor);
  answer.produce = [body](api::ChunkWriter& writer) { return produce_body(body, writer); };
  return answer;
}

}  // namespace vellumo::chat

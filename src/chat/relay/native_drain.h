#pragma once
// The native drain: a client left a single-slot local engine mid-generation, so the engine
// still works for it; the request keeps its queue slot until the engine says the slot is idle.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "base/timing.h"
#include "core/runtime_state.h"
#include "api/queue/queue_permit.h"

namespace vellumo::chat {

// Names the executor that start_native_drain spawns on while it lives: start_native_drain is
// called from a destructor (RequestGuard's), which cannot ask a coroutine for its executor, so
// the caller opens a scope with the executor the guard was armed with around the call.
// Scopes nest per thread; the innermost one counts. Create and destroy on the same thread.
class DrainExecutorScope {
 public:
  explicit DrainExecutorScope(boost::asio::any_io_executor executor);
  ~DrainExecutorScope();
  DrainExecutorScope(const DrainExecutorScope&) = delete;
  DrainExecutorScope& operator=(const DrainExecutorScope&) = delete;

 private:
  boost::asio::any_io_executor executor_;
  const boost::asio::any_io_executor* outer_;  // the enclosing scope's, or null
};

// Marks the permit's ticket draining, logs the "native_drain" start entry and spawns
// native_drain_watch_task on the executor of the calling thread's DrainExecutorScope. The
// task polls the engine's /slots until no slot is processing, logs, then runs `end_of_request`
// and only then drops the permit, so the next queued request is admitted after the slot is
// idle. Without a scope there is nowhere to watch from: `end_of_request` runs and the permit
// is dropped at once. Never blocks; never throws. Any thread.
void start_native_drain(std::shared_ptr<core::RuntimeState> state, std::string request_id,
                        api::QueuePermit permit, std::uint16_t engine_port,
                        std::function<void()> end_of_request, const Timing& timing = {});

// Whether the engine's /slots answer shows its one slot idle: true only for a status 200..299
// whose body is a JSON array of exactly one element whose "is_processing" is false. Every other
// outcome (a transport error, another status, a body that is not JSON, another shape,
// "is_processing" true or not a boolean) counts as busy.
bool slots_answer_idle(const Result<HttpResponse>& answer);

// The watch itself: polls GET http://127.0.0.1:<engine_port>/slots through the shared HTTP
// client (every native_drain_fast_poll for native_drain_fast_period, then every
// native_drain_slow_poll; the first poll after the first pause) until two answers in a row
// show the one slot idle (slots_answer_idle), or until the engine process that was running
// when the drain started (`engine_pid`) is gone. Warns once ("native_drain") when that takes
// native_drain_warning_after; never gives up and never stops the engine. Then logs "Native
// drain confirmed after <s>s; admission released", runs `end_of_request` and drops `permit`.
boost::asio::awaitable<void> native_drain_watch_task(std::shared_ptr<core::RuntimeState> state,
                                                     std::string request_id,
                                                     api::QueuePermit permit,
                                                     std::function<void()> end_of_request,
                                                     std::optional<std::uint32_t> engine_pid,
                                                     std::uint16_t engine_port, Timing timing);

}  // namespace vellumo::chat

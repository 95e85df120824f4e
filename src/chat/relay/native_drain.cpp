/*
 * Holds a request's queue permit after its client has gone, until the local engine is done with
 * it. start_native_drain marks the ticket, notes the engine's process id and spawns
 * native_drain_watch_task, which takes over the permit and the end-of-request callback. The watch
 * loops over a pause, a process check and a slot poll, and ends on a vanished engine or a
 * confirmed idle slot. The executor to spawn on comes from a thread-local pointer that
 * DrainExecutorScope sets and restores, so a scope must be open on the calling thread.
 */
#include "chat/relay/native_drain.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <utility>

#include "api/queue/request_queue.h"
#include "base/json_input.h"
#include "base/log.h"
#include "core/inference_log/inference_log.h"

namespace vellumo::chat {

namespace asio = boost::asio;

namespace {

// Two idle answers in a row: one could be the gap between two decode batches.
constexpr int kIdleAnswersToConfirm = 2;

// The executor of the innermost DrainExecutorScope of this thread, or null.
thread_local const asio::any_io_executor* innermost_executor = nullptr;

void push_drain_entry(core::RuntimeState& state, const std::string& request_id,
                      core::LogLevel level, std::string message) {
  core::push_inference_event(
      state, core::InferenceLogEntry(request_id, level, "native_drain", std::move(message)));
}

// The process id of the engine running now, if any. A poisoned lock: none.
std::optional<std::uint32_t> running_engine_pid(core::RuntimeState& state) {
  const auto pid = state.llama_child.with([](std::optional<core::ChildProcessSlot>& slot) {
    return slot && slot->process ? std::optional<std::uint32_t>(slot->process->pid())
                                 : std::nullopt;
  });
  // The result of `with` wraps the lambda's own optional once more; value_or folds a failed lock
  // and an absent engine into the same none.
  return pid.value_or(std::nullopt);
}

// Whether the engine with `pid` has exited or been replaced. The lock is held for the exit
// check only; a poisoned lock or a failed check counts as still running.
bool engine_gone(core::RuntimeState& state, std::uint32_t pid) {
  const auto gone = state.llama_child.with([pid](std::optional<core::ChildProcessSlot>& slot) {
    // Another pid in the slot means a new engine, which holds nothing of the old request's
    // generation.
    if (!slot || !slot->process || slot->process->pid() != pid) {
      return true;
    }
    const auto exited = slot->process->try_wait();
    // The outer layer says that the check itself worked, the inner one has a value once the
    // process has ended; only both together count as gone.
    return exited && exited->has_value();
  });
  return gone.value_or(false);
}

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> slot_idle(core::RuntimeState& state, std::uint16_t port,
                                Timing timing) {
  vellumo::HttpRequest request;
  request.url = fmt::format("http://127.0.0.1:{}/slots", port);
  request.timeout = timing.native_drain_slots_timeout;
  const Result<HttpResponse> answer = co_await state.http->request(std::move(request));
  // A failed or timed-out poll is not an error here: it reads as busy, so the watch simply asks
  // again.
  co_return slots_answer_idle(answer);
}

}  // namespace

bool slots_answer_idle(const Result<HttpResponse>& answer) {
  if (!answer || answer->status < 200 || answer->status > 299) {
    return false;
  }
  const auto slots = parse_json_input(answer->body);
  // With more than one slot the answer could not tell which of them still works for this request,
  // so such an array never counts as idle.
  if (!slots || !slots->is_array() || slots->size() != 1 || !slots->front().is_object()) {
    return false;
  }
  const auto& slot = slots->front();
  const auto processing = slot.find("is_processing");
  return processing != slot.end() && processing->is_boolean() && !processing->get<bool>();
}

DrainExecutorScope::DrainExecutorScope(asio::any_io_executor executor)
    : executor_(std::move(executor)), outer_(innermost_executor) {
  // The pointer refers to this object's own member, so the scope must stay in place while it is
  // the innermost one, and scopes must end in reverse order of their creation.
  innermost_executor = &executor_;
}

DrainExecutorScope::~DrainExecutorScope() { innermost_executor = outer_; }

asio::awaitable<void> native_drain_watch_task(std::shared_ptr<core::RuntimeState> state,
                                              std::string request_id, api::QueuePermit permit,
                                              std::function<void()> end_of_request,
                                              std::optional<std::uint32_t> engine_pid,
                                              std::uint16_t engine_port, Timing timing) {
  const auto start = std::chrono::steady_clock::now();
  // Consecutive idle answers. The sequence idle, busy, idle, idle counts 1, 0, 1, 2 and ends the
  // watch at the fourth poll.
  int idle_answers = 0;
  bool warned = false;
  for (;;) {
    const auto waited = std::chrono::steady_clock::now() - start;
    co_await pause(waited < timing.native_drain_fast_period ? timing.native_drain_fast_poll
                                                            : timing.native_drain_slow_poll);
    // Checked before each poll, because a replacement engine could answer on the same port.
    // Without a pid only idle answers end the loop.
    if (engine_pid && engine_gone(*state, *engine_pid)) {
      break;
    }
    const bool idle = co_await slot_idle(*state, engine_port, timing);
    idle_answers = idle ? idle_answers + 1 : 0;
    if (idle_answers >= kIdleAnswersToConfirm) {
      break;
    }
    if (!warned && std::chrono::steady_clock::now() - start >= timing.native_drain_warning_after) {
      warned = true;
      push_drain_entry(*state, request_id, core::LogLevel::warning,
                       "Native drain has not been confirmed. Keeping the slot fenced; use the "
                       "desktop model unload only if necessary. No automatic engine termination.");
    }
  }
  const std::chrono::duration<double> drained = std::chrono::steady_clock::now() - start;
  push_drain_entry(*state, request_id, core::LogLevel::info,
                   fmt::format("Native drain confirmed after {:.2f}s; admission released",
                               drained.count()));
  // Runs while the permit is still held, so the old request's ending is complete before another
  // one is admitted.
  if (end_of_request) {
    end_of_request();
  }
  // The next queued request may start only now.
  api::QueuePermit released = std::move(permit);
}

void start_native_drain(std::shared_ptr<core::RuntimeState> state, std::string request_id,
                        api::QueuePermit permit, std::uint16_t engine_port,
                        std::function<void()> end_of_request, const Timing& timing) {
  try {
    // Must come before the permit is moved into the task below. The permit has to hold a ticket
    // here, since it is dereferenced unchecked.
    state->request_queue->mark_draining(*permit.ticket());
    push_drain_entry(*state, request_id, core::LogLevel::running,
                     "Client request ended; retaining admission until owned native slot is idle");
    if (innermost_executor == nullptr) {
      if (end_of_request) {
        end_of_request();
      }
      return;
    }
    // Read now and not inside the task, so that an engine started later is not mistaken for the
    // one that served this request.
    const auto engine_pid = running_engine_pid(*state);
    // The task owns its arguments by value and co_spawn keeps its own copy of the executor, so the
    // watch outlives both this call and the caller's scope.
    asio::co_spawn(*innermost_executor,
                   native_drain_watch_task(state, std::move(request_id), std::move(permit),
                                           std::move(end_of_request), engine_pid, engine_port,
                                           timing),
                   [](std::exception_ptr failure) {
                     if (failure) {
                       log_error("Native drain failed: {}", exception_text(failure));
                     }
                   });
  } catch (...) {
    log_error("Cannot start native drain: {}", exception_text(std::current_exception()));
  }
}

}  // namespace vellumo::chat

// The continuity supervisor's loop (declared in agents/continuity.h): a tick of checks on the
// async run time, the file work and the Hermes run on the blocking pool.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>

#include "agents/continuity.h"
#include "agents/continuity/continuity_store.h"
#include "agents/continuity/resume_attempt.h"
#include "agents/continuity/resume_eligibility.h"
#include "agents/continuity/resume_query.h"
#include "agents/continuity/supervised_resume.h"
#include "agents/continuity/supervisor_gate.h"
#include "base/blocking_call.h"
#include "base/log.h"
#include "core/runtime_state.h"

namespace vellumo::agents {

namespace {

// The oldest resumable task, reserved for one launch; none when there is none or the listing
// or the reservation failed (reported). Blocking.
std::optional<Task> reserve_next_task(ContinuityStore& store) {
  auto tasks = list_tasks(store);
  if (!tasks) {
    log_error("Continuity supervisor cannot list tasks: {}", tasks.error().diagnostic());
    return std::nullopt;
  }
  const auto next = next_resumable_task(*tasks, store.now_ms());
  if (!next) {
    return std::nullopt;
  }
  auto reserved = begin_resume_attempt(store, next->task_id);
  if (!reserved) {
    log_error("Continuity supervisor reserve {}: {}", next->task_id, reserved.error().diagnostic());
    return std::nullopt;
  }
  return std::move(*reserved);
}

// One tick's checks after the sleep, and the resume they allow, awaited to its end.
boost::asio::awaitable<void> supervise_once(core::RuntimeState& state, const Timing& timing) {
  ContinuityStore& store = *state.continuity_store;
  auto task = co_await run_blocking(state.blocking, [&]() -> std::optional<Task> {
    if (!supervisor_gate_open(state)) {
      return std::nullopt;
    }
    return reserve_next_task(store);
  });
  if (!task) {
    co_return;
  }
  try {
    co_await run_blocking(state.blocking, [&] {
      run_supervised_resume(state, *task, timing);
      return true;
    });
  } catch (const std::exception& failure) {
    log_error("Continuity supervisor worker exited unexpectedly: {}", failure.what());
  }
}

}  // namespace

boost::asio::awaitable<void> run_continuity_supervisor(std::shared_ptr<core::RuntimeState> state,
                                                       Timing timing) {
  if (!state->continuity_store) {
    co_return;
  }
  const auto query_dir = resume_query_dir(state->continuity_store->folder());
  co_await run_blocking(state->blocking, [&] {
    prune_resume_queries(query_dir);
    return true;
  });
  boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
  for (;;) {
    tick.expires_after(timing.continuity_supervisor_tick);
    co_await tick.async_wait(boost::asio::use_awaitable);
    co_await supervise_once(*state, timing);
  }
}

}  // namespace vellumo::agents

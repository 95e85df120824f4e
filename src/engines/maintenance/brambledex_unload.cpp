/*
 * Unloads BrambleDex by pausing request admission, checking that the gateway has drained, running
 * the maintenance protocol against a live runtime and then stopping its process. The maintenance
 * record in the runtime state spans these steps: open_maintenance creates or reuses it, and
 * success clears it. On failure, finish_failure chooses between removing it and keeping it for a
 * retry. The load-busy claim is taken before anything else, so a competing model operation is
 * turned away before the record is touched.
 */
#include "engines/maintenance/brambledex_unload.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "api/queue/request_queue.h"
#include "base/blocking_call.h"
#include "base/hashing.h"
#include "catalog/runtime_idle.h"
#include "core/runtime_state.h"
#include "engines/maintenance/maintenance_protocol.h"
#include "engines/owned_engine_stop.h"

namespace vellumo::engines {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kMaintenanceLockFailed = "Maintenance lock failed";
constexpr std::string_view kStillClosed =
    ". Maintenance remains closed; retry Unload to reconcile.";

// The owner is 16 random bytes written as 32 hex digits. A failed draw is returned, so no record
// is opened without a random owner.
Result<std::string> new_owner() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto drawn = random_bytes(bytes); !drawn) return fail(std::move(drawn.error()));
  return to_hex(bytes);
}

Result<void> require_brambledex_mode(core::RuntimeState& state) {
  const auto config = state.backend_config.get();
  if (!config) return fail("Config lock failed");
  if (config->mode != core::BackendMode::brambledex) return fail("BrambleDex is not selected");
  return {};
}

// Opens the maintenance record with admission paused, or keeps the one an earlier unload left.
// The queue's lock is taken inside the maintenance lock.
Result<void> open_maintenance(core::RuntimeState& state) {
  // Drawn before the lock is taken, so a failure here leaves the record untouched.
  auto owner = new_owner();
  if (!owner) return fail(std::move(owner.error()));
  auto opened = state.maintenance_lease.with([&](std::optional<MaintenanceRecord>& record) {
    // A retry continues with the existing record, including its owner and its admission pause; the
    // owner just drawn is discarded. Pausing a second time is not attempted.
    if (record) return true;
    auto pause = state.request_queue->pause_admission_if_idle();
    if (!pause) return false;
    // The pause guard is stored in the record, which ties the pause to the record's lifetime
    // instead of to this call.
    record = MaintenanceRecord{
        .owner = std::move(*owner),
        .admission_pause = std::make_shared<api::AdmissionPauseGuard>(std::move(*pause))};
    return true;
  });
  if (!opened) return fail(std::string(kMaintenanceLockFailed));
  if (!*opened) return fail("Wait for active or queued requests or maintenance to finish.");
  return {};
}

// The result of a failure `text` once the record exists: before the fence was requested the
// record goes (admission resumes) and the text stays as it is; after it, or with no record, the
// record stays and the text tells that maintenance is still closed.
std::string finish_failure(core::RuntimeState& state, std::string text) {
  // The check and the removal happen under one lock, so the fence flag cannot change between them.
  // If the lock itself fails, its message replaces `text`.
  auto finished = state.maintenance_lease.with([&](std::optional<MaintenanceRecord>& record) {
    if (record && !record->fence_requested) {
      record.reset();
      return std::move(text);
    }
    return std::move(text) + std::string(kStillClosed);
  });
  return finished ? std::move(*finished) : std::string(kMaintenanceLockFailed);
}

// The protocol within its time limit.
asio::awaitable<Result<void>> run_maintenance_within_limit(core::RuntimeState& state,
                                                           const Timing& timing) {
  asio::steady_timer limit(co_await asio::this_coro::executor, timing.brambledex_maintenance_limit);
  // The first operation to complete cancels the other. A protocol that returns an error also
  // counts as complete, so its error is passed on without waiting for the limit. as_tuple delivers
  // the timer's error code as a value instead of an exception, and index 1 means that the time ran
  // out.
  auto outcome = co_await (run_maintenance_unload(state, timing) ||
                           limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return fail("Maintenance verification timed out");
  co_return std::get<0>(std::move(outcome));
}

asio::awaitable<Result<void>> stop_runner(core::RuntimeState& state, const Timing& timing) {
  auto stop = [&state, &timing] { return stop_runtime_process(state, timing); };
  // An exception from the blocking call becomes an ordinary failure, so it still reaches
  // finish_failure instead of leaving the coroutine past it.
  try {
    auto stopped = co_await run_blocking(state.blocking, std::move(stop));
    if (!stopped) co_return fail(std::move(stopped.error()));
  } catch (const std::exception&) {
    co_return fail("Owned stop task failed");
  }
  co_return Result<void>{};
}

// Steps from the gateway's first drain check to the stop; the record exists.
asio::awaitable<Result<void>> drain_and_stop(core::RuntimeState& state, const Timing& timing) {
  if (auto drained = require_gateway_drained(state); !drained) co_return drained;
  auto check = [&state] { return catalog::owned_runtime_alive(state); };
  const auto alive = co_await run_blocking(state.blocking, std::move(check));
  if (!alive) co_return fail(alive.error());
  // With no live runtime the protocol is skipped, but the second drain check and the stop still
  // run.
  if (*alive) {
    if (auto verified = co_await run_maintenance_within_limit(state, timing); !verified) {
      co_return verified;
    }
  }
  // Checked again because the gateway's state may have changed during the awaits above, and the
  // stop must not follow an outdated answer.
  if (auto drained = require_gateway_drained(state); !drained) co_return drained;
  co_return co_await stop_runner(state, timing);
}

}  // namespace

// `state` and `timing` are taken by value, so this frame keeps alive what the inner coroutines
// hold by reference.
asio::awaitable<Result<std::string>> unload_brambledex(std::shared_ptr<core::RuntimeState> state,
                                                       Timing timing) {
  const auto claim = state->try_claim_load_busy();
  if (!claim) co_return fail("Another model operation is in progress");
  if (auto selected = require_brambledex_mode(*state); !selected) co_return fail(selected.error());
  if (auto opened = open_maintenance(*state); !opened) co_return fail(opened.error());
  // From here on a record exists, so errors pass through finish_failure; the earlier returns skip
  // it because they opened none.
  if (auto done = co_await drain_and_stop(*state, timing); !done) {
    co_return fail(finish_failure(*state, std::move(done.error())));
  }
  const auto closed = state->maintenance_lease.set(std::nullopt);
  if (!closed) co_return fail(std::string(kMaintenanceLockFailed));
  co_return std::string("BrambleDex unloaded");
}

}  // namespace vellumo::engines

/*
 * Brings the runner to a verified standstill so that it can be stopped. run_maintenance_unload
 * reads its inputs once, checks the gateway and then talks to the runner through a
 * LifecycleSession, which sends each message and parses the reply. The steps before request_fence
 * only read; from there on the record carries the pinned generation and identity, which a later
 * run takes up through read_run_inputs. take_fence obtains or recognizes the native fence, drain
 * repeats paired looks until one pair is quiet, and the closing checks confirm that nothing has
 * moved since.
 */
#include "engines/maintenance/maintenance_protocol.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/queue/request_queue.h"
#include "core/runtime_state.h"
#include "engines/maintenance/lifecycle_replies.h"
#include "engines/maintenance/lifecycle_requests.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace vellumo::engines {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kMaintenanceLockFailed = "Maintenance lock failed";
constexpr std::string_view kFenceMissing = "Gateway fence missing";
constexpr std::string_view kFenceOwnershipChanged = "Native fence ownership changed";
constexpr std::string_view kIdentityChanged = "Native launch identity changed";

// What one run reads once at its start.
struct RunInputs {
  std::string desktop_credential;
  std::string maintenance_credential;
  std::string owner;
  // Both pins are filled when an earlier run over the same record got through request_fence. While
  // they are empty, the first observation may report any well-formed generation and identity.
  std::optional<std::string> pinned_generation;
  std::optional<nlohmann::json> pinned_identity;
};

Result<std::string> desktop_credential(core::RuntimeState& state) {
  auto config = state.backend_config.get();
  if (!config) return fail("Config lock failed");
  // Every lifecycle request goes to the fixed address, so a config that names another base is
  // refused before its key is used.
  if (config->mode != core::BackendMode::brambledex ||
      config->base_url != core::kBrambleDexBaseUrl || config->api_key.empty()) {
    return fail("Owned runtime authentication unavailable");
  }
  return std::move(config->api_key);
}

Result<RunInputs> read_run_inputs(core::RuntimeState& state) {
  auto desktop = desktop_credential(state);
  if (!desktop) return fail(std::move(desktop.error()));
  auto maintenance = state.runtime_token.get();
  if (!maintenance) return fail(std::string(kMaintenanceLockFailed));
  // Two levels are tested: the outer result fails when the lock does, the inner optional is empty
  // when no token is set.
  if (!*maintenance) {
    return fail(
        "Maintenance credential unavailable; restart the desktop before using this unload "
        "protocol");
  }
  auto record = state.maintenance_lease.get();
  if (!record) return fail(std::string(kMaintenanceLockFailed));
  // The record must already exist; nothing in this run opens one.
  if (!*record) return fail(std::string(kFenceMissing));
  return RunInputs{.desktop_credential = std::move(*desktop),
                   .maintenance_credential = std::move(**maintenance),
                   .owner = std::move((*record)->owner),
                   .pinned_generation = std::move((*record)->pinned_generation),
                   .pinned_identity = std::move((*record)->pinned_identity)};
}

// Marks the record's fence requested, pinning the run's generation and identity.
Result<void> request_fence(core::RuntimeState& state, const LifecycleObservation& first) {
  // The record is tested again because the run has awaited since read_run_inputs saw it. The pins
  // and the flag are written under one lock, so nobody reading through that lock sees the flag
  // without the generation and identity that belong to it.
  auto marked = state.maintenance_lease.with([&](std::optional<MaintenanceRecord>& record) {
    if (!record) return false;
    record->pinned_generation = first.generation;
    record->pinned_identity = first.identity;
    record->fence_requested = true;
    return true;
  });
  if (!marked) return fail(std::string(kMaintenanceLockFailed));
  if (!*marked) return fail(std::string(kFenceMissing));
  return {};
}

// The messages of one run, over its private client.
class LifecycleSession {
 public:
  LifecycleSession(std::shared_ptr<HttpClient> client, const RunInputs& inputs,
                   std::uint64_t slot_limit)
      : client_(std::move(client)), inputs_(inputs), slot_limit_(slot_limit) {}

  asio::awaitable<Result<LifecycleObservation>> observe(
      const std::optional<std::string>& expected_generation) {
    auto reply =
        co_await validate_lifecycle_receipt(observe_lifecycle(client_, inputs_.desktop_credential));
    if (!reply) co_return fail(std::move(reply.error()));
    co_return parse_lifecycle_observation(*reply, expected_generation, slot_limit_);
  }

  asio::awaitable<Result<MaintenanceLease>> status(const std::string& generation) {
    co_return co_await lease_reply(
        maintenance_status_request(client_, inputs_.desktop_credential,
                                   inputs_.maintenance_credential, generation),
        generation);
  }

  asio::awaitable<Result<MaintenanceLease>> acquire(const std::string& generation,
                                                    std::uint64_t epoch) {
    co_return co_await lease_reply(maintenance_acquire_request(client_, inputs_.desktop_credential,
                                                               inputs_.maintenance_credential,
                                                               generation, inputs_.owner, epoch),
                                   generation);
  }

  // The compaction proxy must answer and be idle.
  asio::awaitable<Result<void>> require_idle_proxy() {
    auto reply = co_await validate_lifecycle_receipt(proxy_health_request(client_));
    if (!reply) co_return fail(std::move(reply.error()));
    if (!parse_proxy_health(*reply)) co_return fail("Compaction proxy is busy or unavailable");
    co_return Result<void>{};
  }

 private:
  // `generation` is used after the await, so the caller's string must outlive this coroutine.
  // status and acquire ensure that by awaiting it directly.
  asio::awaitable<Result<MaintenanceLease>> lease_reply(PreparedLifecycleRequest request,
                                                        const std::string& generation) {
    auto reply = co_await validate_lifecycle_receipt(std::move(request));
    if (!reply) co_return fail(std::move(reply.error()));
    co_return parse_maintenance_lease(*reply, generation);
  }

  const std::shared_ptr<HttpClient> client_;
  // Held by reference, so the inputs must outlive the session. run_maintenance_unload keeps both
  // as locals and declares the inputs first, which destroys them last.
  const RunInputs& inputs_;
  // Read once per run. If the runner's active limit changes meanwhile, its next observation no
  // longer matches and is refused.
  const std::uint64_t slot_limit_;
};

// The owner alone is not enough: an acquire raises the epoch, so a fence that was given up and
// taken again by the same owner shows a different number.
bool holds_fence(const MaintenanceLease& lease, const std::string& owner, std::uint64_t epoch) {
  return lease.owner == owner && lease.epoch == epoch;
}

asio::awaitable<void> pause(std::chrono::milliseconds length) {
  // as_tuple delivers a timer error as a value instead of throwing it; the value is ignored, so an
  // error merely ends the pause early.
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The fence of this run: lease 0's epoch when lease 0 already shows `owner` (an earlier unload
// got it), otherwise the epoch of a fresh acquire, which must show `owner` one epoch higher.
asio::awaitable<Result<std::uint64_t>> take_fence(LifecycleSession& session,
                                                  const std::string& owner,
                                                  const std::string& generation,
                                                  const MaintenanceLease& lease0) {
  // Acquiring again would raise the epoch for nothing, so a fence this owner already holds is used
  // as it is.
  if (lease0.owner == owner) co_return lease0.epoch;
  auto lease1 = co_await session.acquire(generation, lease0.epoch);
  if (!lease1) co_return fail(std::move(lease1.error()));
  // If lease 0 showed no owner and epoch 4, the acquire is sent with 4 and must come back with
  // this owner and 5. Any other epoch means the fence is not the one this call asked for.
  if (lease1->owner != owner || lease1->epoch != lease0.epoch + 1) {
    co_return fail("Native acquire receipt mismatch");
  }
  co_return lease1->epoch;
}

// Drain passes until one shows nothing ran, or the deadline has passed. Answers the last
// pass's lease B.
asio::awaitable<Result<MaintenanceLease>> drain(core::RuntimeState& state,
                                                LifecycleSession& session, const std::string& owner,
                                                const LifecycleObservation& first,
                                                std::uint64_t epoch, const Timing& timing,
                                                std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Checked anew in each pass, before any message goes out.
    if (auto drained = require_gateway_drained(state); !drained) co_return fail(drained.error());
    auto lease_a = co_await session.status(first.generation);
    if (!lease_a) co_return fail(std::move(lease_a.error()));
    if (!holds_fence(*lease_a, owner, epoch)) co_return fail(std::string(kFenceOwnershipChanged));
    // The two leases enclose the two observations, so the fence is seen held both before the first
    // look and after the second. Changing this order would leave part of the span uncovered.
    auto observation_a = co_await session.observe(first.generation);
    if (!observation_a) co_return fail(std::move(observation_a.error()));
    // Widens the span between the two looks, so that work still going on has time to show as a
    // busy slot or a moved revision.
    co_await pause(timing.brambledex_drain_pause);
    auto observation_b = co_await session.observe(first.generation);
    if (!observation_b) co_return fail(std::move(observation_b.error()));
    auto lease_b = co_await session.status(first.generation);
    if (!lease_b) co_return fail(std::move(lease_b.error()));
    // The generation was already matched inside observe; this catches different launch digests
    // under the same generation. It ends the run, since waiting would not bring the first identity
    // back.
    if (observation_a->identity != first.identity || observation_b->identity != first.identity) {
      co_return fail(std::string(kIdentityChanged));
    }
    if (!holds_fence(*lease_b, owner, epoch)) co_return fail(std::string(kFenceOwnershipChanged));
    // A pass that is merely not quiet is no error and leads to another one, unlike the failures
    // above, which return at once.
    if (lifecycle_drain_verified(owner, *lease_a, *lease_b, *observation_a, *observation_b)) {
      co_return std::move(*lease_b);
    }
    // Looked at only after a full pass, so at least one pass takes place even with a very short
    // window. A quiet pass that ends late is still returned, and the caller's own deadline check
    // then refuses it.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return fail("Native work has not drained; retry Unload after it finishes");
    }
  }
}

}  // namespace

Result<void> require_gateway_drained(core::RuntimeState& state) {
  // The counter and the queue are read while the record's lock is held, so the record cannot
  // change between the three tests. A missing record fails like a busy gateway, because without it
  // nothing keeps admission paused.
  auto drained = state.maintenance_lease.with([&](const std::optional<MaintenanceRecord>& record) {
    return record.has_value() && state.active_requests.load() == 0 &&
           state.request_queue->holds_no_request();
  });
  if (!drained) return fail(std::string(kMaintenanceLockFailed));
  if (!*drained) return fail("Gateway drain is not verified");
  return {};
}

asio::awaitable<Result<void>> run_maintenance_unload(core::RuntimeState& state, Timing timing) {
  auto inputs = read_run_inputs(state);
  if (!inputs) co_return fail(std::move(inputs.error()));
  auto client = make_lifecycle_client(co_await asio::this_coro::executor);
  if (!client) co_return fail(std::move(client.error()));
  LifecycleSession session(std::move(*client), *inputs, state.brambledex_slot_limit.load());
  if (auto drained = require_gateway_drained(state); !drained) co_return drained;

  // Serves as the baseline for generation and identity. The runner may still be busy at this
  // point, so quiescent is not looked at.
  auto first = co_await session.observe(inputs->pinned_generation);
  if (!first) co_return fail(std::move(first.error()));
  // A pinned generation is already compared inside observe; only the identity is left to check
  // here.
  if (inputs->pinned_identity && *inputs->pinned_identity != first->identity) {
    co_return fail("Native launch identity changed; reconcile maintenance");
  }
  auto lease0 = co_await session.status(first->generation);
  if (!lease0) co_return fail(std::move(lease0.error()));
  // No owner means the fence is free, and this run's owner means an earlier unload got it. Any
  // other owner stops the run before the record is marked.
  if (lease0->owner && *lease0->owner != inputs->owner) {
    co_return fail("Foreign native maintenance owner; reconcile");
  }
  // The proxy is an outside service: asked before the fence is requested, its absence leaves
  // the gateway open instead of closed until a reconcile.
  if (auto idle = co_await session.require_idle_proxy(); !idle) co_return idle;
  // Must come before the acquire is sent: if the reply to it were lost, the runner could hold the
  // fence while the record said that none was requested.
  if (auto requested = request_fence(state, *first); !requested) co_return requested;

  auto epoch = co_await take_fence(session, inputs->owner, first->generation, *lease0);
  if (!epoch) co_return fail(std::move(epoch.error()));
  // The window starts once the fence is held, so time spent on the earlier steps does not shorten
  // the drain.
  const auto deadline = std::chrono::steady_clock::now() + timing.brambledex_drain_window;
  auto lease_b = co_await drain(state, session, inputs->owner, *first, *epoch, timing, deadline);
  if (!lease_b) co_return fail(std::move(lease_b.error()));
  // Asked a second time because the proxy may have taken on work while the runner was draining.
  if (auto idle = co_await session.require_idle_proxy(); !idle) co_return idle;
  auto lease_c = co_await session.status(first->generation);
  if (!lease_c) co_return fail(std::move(lease_c.error()));
  // Compares all four lease fields. If a request reached the runner while the proxy was being
  // asked, a revision that went from 7 to 8 shows it even when http_active is back at 0.
  if (*lease_c != *lease_b) co_return fail("Native fence changed after drain verification");
  if (auto drained = require_gateway_drained(state); !drained) co_return drained;
  // Covers both a drain that finished late and slow closing checks, so a result from outside the
  // window is not accepted.
  if (std::chrono::steady_clock::now() >= deadline) {
    co_return fail("Maintenance verification deadline exceeded");
  }
  // Success leaves the native fence held and the record in place; this function gives up neither.
  co_return Result<void>{};
}

}  // namespace vellumo::engines

#pragma GCC diagnostic pop

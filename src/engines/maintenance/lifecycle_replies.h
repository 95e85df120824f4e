#pragma once
// The checks that turn the BrambleDex runner's lifecycle replies, and the compaction proxy's
// health reply, into validated records, and the drain test that compares two rounds of them.
// Pure functions of their arguments; they hold no state and take no lock.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::engines {

// One validated reply of GET /v1/lifecycle/observe.
struct LifecycleObservation {
  std::string generation;   // 32 lower-case hex digits
  nlohmann::json identity;  // the five launch digests as received
  std::uint64_t http_revision = 0;
  // Every active slot idle, http_active 0 and http_stable true.
  bool quiescent = false;
};

// One validated reply of the maintenance status or acquire endpoint. Equal when all four
// fields are equal.
struct MaintenanceLease {
  std::optional<std::string> owner;  // 32 lower-case hex digits; none when unfenced
  std::uint64_t epoch = 0;           // at most kMaxFenceEpoch
  std::uint64_t http_active = 0;     // 0 to 8
  std::uint64_t http_revision = 0;

  bool operator==(const MaintenanceLease&) const = default;
};

inline constexpr std::uint64_t kMaxFenceEpoch = 999999999999999999;

// The observe reply, its keys checked in the order schema, ready, guards_ready,
// runtime_context, generation, identity, native_slots, active_slot_limit, slots, http_active,
// http_revision, http_stable, up to the first that fails. `expected_generation`, when given,
// must equal the reported one; `active_slot_limit` is the limit last verified by the status
// probe. Errors: "Native generation changed; reconcile maintenance" (another generation);
// "Invalid or unhealthy native lifecycle observation" (any other rule).
Result<LifecycleObservation> parse_lifecycle_observation(
    const nlohmann::json& reply, const std::optional<std::string>& expected_generation,
    std::uint64_t active_slot_limit);

// The status or acquire reply, checked in the order schema, generation (equal to
// `generation`), owner, fenced (true exactly with an owner), epoch, http_active,
// http_revision. Error: "Invalid native fence receipt".
Result<MaintenanceLease> parse_maintenance_lease(const nlohmann::json& reply,
                                                 const std::string& generation);

// Whether the compaction proxy's health reply says it is idle: service "compaction-proxy",
// status "ok", active and queued 0; other keys are ignored.
bool parse_proxy_health(const nlohmann::json& reply);

// True exactly when both leases are held by `owner` at one epoch with nothing active, both
// observations are quiescent, all four HTTP revisions are equal, and the observations agree on
// generation and identity: nothing ran between the two rounds.
bool lifecycle_drain_verified(const std::string& owner, const MaintenanceLease& lease_a,
                              const MaintenanceLease& lease_b,
                              const LifecycleObservation& observation_a,
                              const LifecycleObservation& observation_b);

}  // namespace vellumo::engines

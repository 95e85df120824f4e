#pragma once
// MaintenanceRecord: the gateway's side of a BrambleDex maintenance (an unload) in progress.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::engines {

// Held in RuntimeState::maintenance_lease behind the maintenance lock ("Maintenance lock
// failed"); present exactly while a maintenance is open, none at start-up. Made and removed only
// by the unload; a failure after the fence was requested leaves it in place, so the next unload
// takes up the same maintenance.
struct MaintenanceRecord {
  std::string owner;  // the maintenance owner id: 32 lower-case hex digits, random per record
  // The runner's generation and launch identity seen when the fence was requested; none
  // before.
  std::optional<std::string> pinned_generation;
  std::optional<nlohmann::json> pinned_identity;
  // The request queue's admission pause guard (api::AdmissionPauseGuard), held type-erased so
  // that the core's record names no gateway type. While the record holds it the queue admits
  // nothing; dropping the record ends the pause and wakes the queue's waiters.
  std::shared_ptr<void> admission_pause;
  // Set just before the fence is acquired (or confirmed on a retry): from then on a failure
  // keeps the record.
  bool fence_requested = false;
};

}  // namespace vellumo::engines

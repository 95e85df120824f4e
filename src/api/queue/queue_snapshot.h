#pragma once
// QueueSnapshot: the request queue as one consistent record, for the queue route, the chat
// pipeline and the idle checks of runtime switching, the alternative engines and the
// continuity supervisor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/queue/queue_priority.h"

namespace vellumo::api {

// What a request that holds an engine slot is doing, as the window shows it.
enum class ActiveRequestState {
  running,     // may be cancelled by the window
  cancelling,  // its cancel flag is set
  draining,    // its client left; it keeps the slot until the engine is idle
};

// JSON name: "running", "cancelling" or "draining".
std::string_view active_request_state_name(ActiveRequestState state);

struct QueueSnapshot {
  // How many waiting tickets one source has.
  struct SourceCount {
    std::string source;
    std::uint64_t pending = 0;
  };

  // A waiting ticket, at its place in the start order.
  struct WaitingEntry {
    std::string source;
    std::string request_id;
    std::uint64_t position = 0;    // 1-based place in the start order
    std::uint64_t waiting_ms = 0;  // since admission, whole milliseconds
    std::optional<std::uint64_t> estimated_wait_seconds;  // none while too few samples exist
    QueuePriority priority = QueuePriority::background;
  };

  // A request that holds an engine slot, in the order the slots were taken.
  struct ActiveEntry {
    std::string request_id;
    std::string source;
    std::string client;
    std::uint64_t elapsed_ms = 0;  // since the slot was taken, whole milliseconds
    ActiveRequestState state = ActiveRequestState::running;
    bool can_cancel() const { return state == ActiveRequestState::running; }
  };

  std::uint64_t rejected_full = 0;
  std::uint64_t rejected_source = 0;
  bool admission_paused = false;
  std::vector<SourceCount> pending_by_source;  // ascending byte order of the source
  std::uint64_t active = 0;                    // activated permits not yet released
  std::uint64_t capacity = 1;                  // the capacity asked for; 0 asked gives 1
  std::uint64_t pending = 0;                   // waiting tickets
  std::uint64_t max_pending = 0;
  std::uint64_t max_wait_seconds = 0;
  std::optional<std::uint64_t> average_service_seconds;  // none while too few samples exist
  std::vector<WaitingEntry> requests;         // in start order
  std::vector<ActiveEntry> active_requests;   // in the order the slots were taken
};

// The snapshot as its JSON record, keys in this order: "rejectedFull", "rejectedSource",
// "admissionPaused", "pendingBySource" ([{"source", "pending"}]), "active", "capacity",
// "pending", "maxPending", "maxWaitSeconds", "averageServiceSeconds" (null when none),
// "requests" ([{"source", "requestId", "position", "waitingMs", "estimatedWaitSeconds"
// (null when none), "priority"}]), "activeRequests" ([{"requestId", "source", "client",
// "elapsedMs", "state", "canCancel"}]). Dumped compactly it is the queue route's body.
nlohmann::ordered_json queue_snapshot_json(const QueueSnapshot& snapshot);

}  // namespace vellumo::api

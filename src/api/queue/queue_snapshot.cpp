/*
 * Renders a QueueSnapshot, already copied out of the queue, as JSON, so nothing here takes a lock
 * or reads live state. queue_snapshot_json writes the top-level record and passes each list
 * through array_of with the converter for its entry type. ordered_json keeps insertion order, so
 * the order of the assignments is the key order clients see.
 */
#include "api/queue/queue_snapshot.h"

#include "base/record_json.h"

namespace vellumo::api {

namespace {

nlohmann::ordered_json source_count_json(const QueueSnapshot::SourceCount& count) {
  nlohmann::ordered_json json;
  json["source"] = count.source;
  json["pending"] = count.pending;
  return json;
}

nlohmann::ordered_json waiting_entry_json(const QueueSnapshot::WaitingEntry& entry) {
  nlohmann::ordered_json json;
  json["source"] = entry.source;
  json["requestId"] = entry.request_id;
  json["position"] = entry.position;
  json["waitingMs"] = entry.waiting_ms;
  json["estimatedWaitSeconds"] = nullable_json(entry.estimated_wait_seconds);
  json["priority"] = queue_priority_name(entry.priority);
  return json;
}

nlohmann::ordered_json active_entry_json(const QueueSnapshot::ActiveEntry& entry) {
  nlohmann::ordered_json json;
  json["requestId"] = entry.request_id;
  json["source"] = entry.source;
  json["client"] = entry.client;
  json["elapsedMs"] = entry.elapsed_ms;
  json["state"] = active_request_state_name(entry.state);
  // Derived from the state rather than stored, so it is true exactly when "state" is "running".
  json["canCancel"] = entry.can_cancel();
  return json;
}

template <class Entry, class ToJson>
nlohmann::ordered_json array_of(const std::vector<Entry>& entries, ToJson to_json) {
  // Starting from an explicit array makes an empty list come out as [], where a
  // default-constructed value would be null.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const Entry& entry : entries) {
    array.push_back(to_json(entry));
  }
  return array;
}

}  // namespace

std::string_view active_request_state_name(ActiveRequestState state) {
  switch (state) {
    case ActiveRequestState::running:
      return "running";
    case ActiveRequestState::cancelling:
      return "cancelling";
    case ActiveRequestState::draining:
      // Leaves the switch for the return below it, which also gives the function a result on every
      // path.
      break;
  }
  return "draining";
}

nlohmann::ordered_json queue_snapshot_json(const QueueSnapshot& snapshot) {
  nlohmann::ordered_json json;
  json["rejectedFull"] = snapshot.rejected_full;
  json["rejectedSource"] = snapshot.rejected_source;
  json["admissionPaused"] = snapshot.admission_paused;
  json["pendingBySource"] = array_of(snapshot.pending_by_source, source_count_json);
  json["active"] = snapshot.active;
  json["capacity"] = snapshot.capacity;
  json["pending"] = snapshot.pending;
  json["maxPending"] = snapshot.max_pending;
  json["maxWaitSeconds"] = snapshot.max_wait_seconds;
  // An absent mean stays a key with the value null, so the set of keys does not change.
  json["averageServiceSeconds"] = nullable_json(snapshot.average_service_seconds);
  json["requests"] = array_of(snapshot.requests, waiting_entry_json);
  json["activeRequests"] = array_of(snapshot.active_requests, active_entry_json);
  return json;
}

}  // namespace vellumo::api

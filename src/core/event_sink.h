#pragma once
// EventSink: the one way events reach the window.
#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vellumo::core {

// Builds an event's payload. The sink may call it later and on another thread, so it owns
// (holds copies of) everything it reads.
using EventPayload = std::function<nlohmann::ordered_json()>;

// The window bridge in the application, a recorder in tests. Held in RuntimeState
// (`app_handle`) once the shell's setup hook has stored it.
//
// Contract for implementations: emit may be called from any thread at any time; events emitted
// one after another (on one thread, or ordered by a lock) reach the window in that order. The
// payload keeps its members in the order they were built: records with declared fields list
// them in their declared order, generic maps in ascending key order (a nlohmann::json converts
// to an ordered one with its keys sorted). emit never throws; a failed delivery (a payload that
// cannot be built included) is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends the payload `build` makes to the window as the event `event_name` (kebab-case). The
  // window's sink builds it on the window's thread: an io thread that logs an event does not
  // spend its time on the event's JSON.
  virtual void emit(std::string_view event_name, EventPayload build) = 0;
};

}  // namespace vellumo::core

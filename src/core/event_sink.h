#pragma once
// EventSink: the one way events reach the window.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vellumo::core {

// The window bridge in the application, a recorder in tests. Held in RuntimeState
// (`app_handle`) once the shell's setup hook has stored it.
//
// Contract for implementations: emit may be called from any thread at any time; events emitted
// one after another (on one thread, or ordered by a lock) reach the window in that order. The
// payload keeps its members in the order they were built: records with declared fields list
// them in their declared order, generic maps in ascending key order (a nlohmann::json converts
// to an ordered one with its keys sorted). emit never throws; a failed delivery is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // Sends `payload` to the window as the event `event_name` (kebab-case).
  virtual void emit(std::string_view event_name, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace vellumo::core

#pragma once
// Which conversation last took the engine's slot, and whether its last request was answered
// to its end: the record that decides when a conversation's KV state is saved.
#include <optional>

#include "core/records/session_snapshot_key.h"

namespace vellumo::engine {

// Held in RuntimeState behind its own mutex; empty at start-up. Only the functions below and
// the gateway's completion mark touch it.
struct SessionCheckpoint {
  std::optional<SessionSnapshotKey> key;  // the conversation that last took the slot
  bool completed = false;                 // its last request was answered to its end

  bool operator==(const SessionCheckpoint&) const = default;
};

}  // namespace vellumo::engine

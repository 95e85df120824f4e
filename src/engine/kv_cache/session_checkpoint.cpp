/*
 * Tracks one slot owner and whether its last request finished. A swap hands the slot over as
 * unfinished, and a later mark can set it finished, which makes that owner eligible for saving.
 */
#include "engine/kv_cache/session_checkpoint.h"

#include <utility>

namespace vellumo::engine {

std::optional<SessionSnapshotKey> clone_session_checkpoint(const SessionCheckpoint& record) {
  if (record.key && record.completed) {
    return record.key;
  }
  return std::nullopt;
}

SessionSwap swap_session_checkpoint(SessionCheckpoint& record,
                                    std::optional<SessionSnapshotKey> key, bool eligible) {
  if (!eligible || !key) {
    record = SessionCheckpoint{};
    return SessionSwap{};
  }
  if (record.key == key && record.completed) {
    record.completed = false;
    return SessionSwap{.outcome = SessionSwap::Outcome::same_conversation};
  }
  // Read before the record is overwritten; an unfinished owner leaves `previous` empty.
  SessionSwap swap{.outcome = SessionSwap::Outcome::previous,
                   .previous = clone_session_checkpoint(record)};
  record = SessionCheckpoint{.key = std::move(key), .completed = false};
  return swap;
}

void mark_matching_session(SessionCheckpoint& record, const SessionSnapshotKey& key,
                           bool completed) {
  // A late mark from a conversation that has lost the slot changes nothing.
  if (record.key == key) {
    record.completed = completed;
  }
}

}  // namespace vellumo::engine

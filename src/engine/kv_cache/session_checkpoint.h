#pragma once
// Which conversation last took the engine's slot, and whether its last request was answered
// to its end: the record that decides when a conversation's KV state is saved.
#include <optional>

#include "core/records/session_checkpoint.h"

namespace vellumo::engine {

// What a restore step found in the record.
struct SessionSwap {
  enum class Outcome { nothing, same_conversation, previous };
  Outcome outcome = Outcome::nothing;
  std::optional<SessionSnapshotKey> previous;  // with `previous`: the completed owner to save
};

// The record's key when it holds one and is completed, else none. Pure.
std::optional<SessionSnapshotKey> clone_session_checkpoint(const SessionCheckpoint& record);

// Eligible with a key: the same completed conversation turns not completed and gives
// `same_conversation`; otherwise the record becomes {key, not completed} and the answer is
// `previous` with the old key when it was completed. Not eligible or no key: the record is
// emptied and the answer is `nothing`. REQUIRES: the caller holds the record's mutex.
SessionSwap swap_session_checkpoint(SessionCheckpoint& record,
                                    std::optional<SessionSnapshotKey> key, bool eligible);

// Sets `completed` when the record holds exactly `key`; otherwise nothing.
// REQUIRES: the caller holds the record's mutex.
void mark_matching_session(SessionCheckpoint& record, const SessionSnapshotKey& key,
                           bool completed);

}  // namespace vellumo::engine

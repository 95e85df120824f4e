#pragma once
// Checkpoints: the holder of a task records its progress (summary, step, next action, evidence)
// and the receipts of its external effects, and renews its lease. The record of effects never
// shrinks or weakens: every stored key must come back, and a "confirmed" one stays "confirmed"
// with its first evidence reference.
#include <string_view>

#include "agents/continuity/continuity_bodies.h"
#include "agents/continuity/continuity_error.h"
#include "agents/continuity/continuity_store.h"
#include "agents/continuity/task.h"

namespace vellumo::agents {

// Checks the checkpoint's bounds without the lock, then applies it (apply_checkpoint). Invalid,
// the first in this order: next_action (2048), "Checkpoint exceeds allowed bounds" (summary over
// 64000 bytes, more than 128 evidence references or one over 1024 bytes), "Too many effect
// receipts" (over 128), then per receipt in order: "effect key must have 1-160 characters",
// "Duplicate/invalid effect receipt" (a key twice, a status other than "planned", "unknown",
// "confirmed", an evidence reference over 1024 bytes), "Confirmed effect must include
// evidence_ref". Blocking, as every store operation.
ContinuityResult<Task> validate_checkpoint(ContinuityStore& store, std::string_view id,
                                           const Checkpoint& checkpoint);

// Under the store's lock: the lease check (Conflict with the lease message), the effect history
// (Conflict "Checkpoint omits a previously recorded effect", "Cannot downgrade a confirmed
// external effect"), the session id (Invalid "session_id must have 1-160 characters"), then the
// change (lease renewed, revision + 1) and the save. REQUIRES: the bounds were checked.
ContinuityResult<Task> apply_checkpoint(ContinuityStore& store, std::string_view id,
                                        const Checkpoint& checkpoint);

}  // namespace vellumo::agents

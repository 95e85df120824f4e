#pragma once
// The moves of a continuity task through its states: create, claim, the lease and fencing check,
// hand-off, completion, blocking and cancellation.
//
// Owner token: the pair (worker_id, fence) a worker gets from its claim and quotes in every
// owner operation. A lease is live while now_ms() < lease_until_ms; a claim or a checkpoint
// grants it for kLeaseMs. fence rises with every new lease and every cancellation, so a worker
// that lost its lease is refused even while it still believes it holds the task.
//
// Every operation checks its input first, then takes the store's lock for its load, checks and
// save (ContinuityStore: blocking). It answers the task as saved, or a ContinuityError, with
// nothing stored. Load and save errors (Invalid("Invalid task ID"), Missing, Io) pass through.
#include <cstdint>
#include <string_view>

#include "agents/continuity/continuity_bodies.h"
#include "agents/continuity/continuity_error.h"
#include "agents/continuity/continuity_store.h"
#include "agents/continuity/task.h"

namespace vellumo::agents {

// How long a claim or a checkpoint keeps the lease.
inline constexpr std::uint64_t kLeaseMs = 90'000;

// A new `queued` task (revision 1, fence 0, no lease). Invalid: "profile must have 1-128
// characters" (workspace 512, objective 16384, next_action 2048, session_id 160), "Constraints /
// acceptance criteria are too large" (over 64 items or an item over 2048 bytes).
ContinuityResult<Task> create_task(ContinuityStore& store, const CreateTask& request);

// Takes or renews the lease. Invalid: worker_id (160). Conflict: "Task is terminal or blocked",
// "Task already claimed by another worker" (another worker's live lease).
ContinuityResult<Task> claim_task(ContinuityStore& store, std::string_view id,
                                  const Claim& request);

// Passes only for a running task whose worker_id and fence are the given ones and whose lease is
// live at `now_ms`; else Conflict("Missing or expired task lease / stale fencing token").
ContinuityResult<void> check_task_lease(const Task& task, std::string_view worker_id,
                                        std::uint64_t fence, std::uint64_t now_ms);

// Hands the task back as `ready` (generation + 1). Conflict: the lease message, "Missing next
// action for handoff".
ContinuityResult<Task> handoff_task(ContinuityStore& store, std::string_view id,
                                    const Owner& request);

// Finishes the task. Invalid: verification_evidence (8192). Conflict: the lease message,
// "Unreconciled external effects prevent completion".
ContinuityResult<Task> complete_task(ContinuityStore& store, std::string_view id,
                                     const Complete& request);

// Stops the task with a reason. Invalid: reason (2048). Conflict: the lease message.
ContinuityResult<Task> block_task(ContinuityStore& store, std::string_view id,
                                  const Block& request);

// Cancels the task, whoever asks (fence + 1). Conflict: "Cannot cancel a completed task".
ContinuityResult<Task> cancel_task(ContinuityStore& store, std::string_view id);

}  // namespace vellumo::agents

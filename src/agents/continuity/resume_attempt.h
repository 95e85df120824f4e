#pragma once
// The two store operations around one supervised resume: reserving the launch before Hermes
// starts, and recording what the run left behind once it has ended. Each takes the store's
// lock for its load, checks and save (blocking: ContinuityStore's thread model) and answers the
// task as saved, or a ContinuityError with nothing stored.
#include <cstdint>
#include <string_view>

#include "agents/continuity/continuity_error.h"
#include "agents/continuity/continuity_store.h"
#include "agents/continuity/task.h"

namespace vellumo::agents {

// The reasons a resume leaves on a task it blocks for manual review.
inline constexpr std::string_view kResumeNoProgressReason =
    "Hermes CLI exited without a verified completion or successor handoff";
inline constexpr std::string_view kResumeFailedReason =
    "Hermes CLI failed; automatic replay withheld until manual review";
inline constexpr std::string_view kResumeLimitReason =
    "Hermes Auto Resume reached three attempts; review progress before more work";

// Reserves one launch of task `id` at its current generation: resume_attempts + 1,
// last_resumed_generation and last_resume_ms set; the status stays `ready`, since the resumed
// agent claims the task itself. The eligibility tests run again under the lock, so a task that
// changed since it was listed is not launched. Conflict: "Not an opted-in handoff task",
// "Unreconciled external effects", "This generation was already launched", "Resume retry limit
// reached". Load and save errors pass through.
ContinuityResult<Task> begin_resume_attempt(ContinuityStore& store, std::string_view id);

// Records the end of the run that launched generation `generation` of task `id`. While that
// launch is still the task's last one and the task is queued, running or ready: blocked with
// kResumeNoProgressReason (`success`) or kResumeFailedReason when the generation has not moved
// on; blocked with kResumeLimitReason when it came back `ready` at a newer generation after its
// last allowed launch. Blocking drops the holder and its lease and raises the fence, so an agent
// still at work on the task is refused from then on. Every call stores one more revision.
ContinuityResult<Task> record_resume_result(ContinuityStore& store, std::string_view id,
                                            std::uint64_t generation, bool success);

}  // namespace vellumo::agents

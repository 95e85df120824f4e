#include "agents/continuity/resume_attempt.h"

#include <string>

#include "agents/continuity/resume_eligibility.h"
#include "base/saturating.h"

namespace vellumo::agents {

namespace {

ContinuityResult<void> check_resume_reservation(const Task& task) {
  if (!task.auto_resume || task.generation < 1 || task.status != TaskStatus::ready) {
    return conflict("Not an opted-in handoff task");
  }
  if (!all_effects_confirmed(task)) {
    return conflict("Unreconciled external effects");
  }
  if (task.last_resumed_generation == task.generation) {
    return conflict("This generation was already launched");
  }
  if (task.resume_attempts >= kMaxResumeAttempts) {
    return conflict("Resume retry limit reached");
  }
  return {};
}

void block_for_review(Task& task, std::string_view reason) {
  task.status = TaskStatus::blocked;
  task.blocked_reason = std::string(reason);
  task.worker_id.reset();
  task.lease_until_ms = 0;
  saturating_increment(task.fence);
}

bool still_in_progress(const Task& task) {
  return task.status == TaskStatus::queued || task.status == TaskStatus::running ||
         task.status == TaskStatus::ready;
}

}  // namespace

ContinuityResult<Task> begin_resume_attempt(ContinuityStore& store, std::string_view id) {
  return update_task(store, id, [](Task& task, std::uint64_t now) -> ContinuityResult<void> {
    if (auto allowed = check_resume_reservation(task); !allowed) {
      return allowed;
    }
    ++task.resume_attempts;
    task.last_resumed_generation = task.generation;
    task.last_resume_ms = now;
    saturating_increment(task.revision);
    task.updated_ms = now;
    return {};
  });
}

ContinuityResult<Task> record_resume_result(ContinuityStore& store, std::string_view id,
                                            std::uint64_t generation, bool success) {
  return update_task(store, id, [&](Task& task, std::uint64_t now) -> ContinuityResult<void> {
    if (task.last_resumed_generation == generation && still_in_progress(task)) {
      if (task.generation == generation) {
        block_for_review(task, success ? kResumeNoProgressReason : kResumeFailedReason);
      } else if (task.status == TaskStatus::ready && task.resume_attempts >= kMaxResumeAttempts) {
        block_for_review(task, kResumeLimitReason);
      }
    }
    saturating_increment(task.revision);
    task.updated_ms = now;
    return {};
  });
}

}  // namespace vellumo::agents

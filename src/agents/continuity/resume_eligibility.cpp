#include "agents/continuity/resume_eligibility.h"

#include <algorithm>

namespace vellumo::agents {

bool resume_eligible_at_any_age(const Task& task) {
  return task.status == TaskStatus::ready && task.auto_resume && task.generation >= 1 &&
         task.resume_attempts < kMaxResumeAttempts &&
         task.last_resumed_generation != task.generation && all_effects_confirmed(task);
}

bool resume_eligible(const Task& task, std::uint64_t now_ms) {
  if (!resume_eligible_at_any_age(task)) {
    return false;
  }
  if (now_ms == 0) {
    return true;
  }
  const std::uint64_t age = now_ms > task.updated_ms ? now_ms - task.updated_ms : 0;
  return age <= kResumeMaxAgeMs;
}

std::optional<Task> next_resumable_task(const std::vector<Task>& tasks, std::uint64_t now_ms) {
  const auto found = std::ranges::find_if(
      tasks, [now_ms](const Task& task) { return resume_eligible(task, now_ms); });
  if (found == tasks.end()) {
    return std::nullopt;
  }
  return *found;
}

}  // namespace vellumo::agents

#include "agents/continuity/resume_eligibility.h"

#include <algorithm>

namespace vellumo::agents {

bool resume_eligible_at_any_age(const Task& task) {
  const bool all_confirmed = std::ranges::all_of(
      task.effects, [](const EffectReceipt& receipt) { return receipt.status == "confirmed"; });
  return task.status == TaskStatus::ready && task.auto_resume && task.generation >= 1 &&
         task.resume_attempts < kMaxResumeAttempts &&
         task.last_resumed_generation != task.generation && all_confirmed;
}

}  // namespace vellumo::agents

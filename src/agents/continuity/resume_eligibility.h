#pragma once
// Which continuity tasks the supervisor may continue on its own: a task that its worker handed
// off safely, that opted in, and whose current generation has not been launched yet.
#include "agents/continuity/task.h"

namespace vellumo::agents {

// The most launches of one task over its whole life.
inline constexpr std::uint32_t kMaxResumeAttempts = 3;

// True when `task` is `ready`, has `auto_resume`, has been handed off at least once (generation
// 1 or more), has been launched fewer than kMaxResumeAttempts times, not yet at this generation,
// and every effect receipt is "confirmed" (a task without receipts passes). Its age plays no
// part here.
bool resume_eligible_at_any_age(const Task& task);

}  // namespace vellumo::agents

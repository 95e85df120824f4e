#pragma once
// Which continuity tasks the supervisor may continue on its own: a task that its worker handed
// off safely, that opted in, and whose current generation has not been launched yet.
#include <cstdint>
#include <optional>
#include <vector>

#include "agents/continuity/task.h"

namespace vellumo::agents {

// The most launches of one task over its whole life.
inline constexpr std::uint32_t kMaxResumeAttempts = 3;

// A handed-off task whose last change lies further back than this is left for a person.
inline constexpr std::uint64_t kResumeMaxAgeMs = 604'800'000;  // 7 days

// True when `task` is `ready`, has `auto_resume`, has been handed off at least once (generation
// 1 or more), has been launched fewer than kMaxResumeAttempts times, not yet at this generation,
// and every effect receipt is "confirmed" (a task without receipts passes). Its age plays no
// part here.
bool resume_eligible_at_any_age(const Task& task);

// resume_eligible_at_any_age, and a last change at most kResumeMaxAgeMs before `now_ms` (an
// update in the future counts as now; a clock before the epoch, now_ms 0, skips the age test).
bool resume_eligible(const Task& task, std::uint64_t now_ms);

// The first task of `tasks` (the listing's order: oldest first) that is resume_eligible.
std::optional<Task> next_resumable_task(const std::vector<Task>& tasks, std::uint64_t now_ms);

}  // namespace vellumo::agents

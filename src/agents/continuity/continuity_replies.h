#pragma once
// The JSON replies of the continuity API (content type "application/json", members of every
// object in ascending key order) and the statuses its errors map to.
#include <cstdint>
#include <vector>

#include "agents/continuity/continuity_error.h"
#include "agents/continuity/task.h"
#include "api/http_types.h"

namespace vellumo::agents {

// {"error": text} with Invalid 400, Conflict 409, Io 500; Missing is 404 "Task not found".
api::CompleteResponse continuity_error_response(const ContinuityError& error);

// 200 with the task's reply form, or the error's reply.
api::CompleteResponse task_response(const ContinuityResult<Task>& task);

// 200 {"data": [task, ...]} in the listing's order, or the error's reply.
api::CompleteResponse recoverable_tasks_response(const ContinuityResult<std::vector<Task>>& tasks);

// What the supervisor status reports besides the listing, read after it.
struct SupervisorReadings {
  bool enabled = false;      // the settings file's switch
  bool model_ready = false;  // a main model is loaded
  std::uint64_t active_inference_requests = 0;
};

// 200 {"active_inference_requests", "eligible_ready_tasks" (the listed tasks eligible for a
// supervised resume at any age), "enabled", "message", "model_ready"}, or the listing's error.
api::CompleteResponse supervisor_status_response(const ContinuityResult<std::vector<Task>>& tasks,
                                                 const SupervisorReadings& readings);

}  // namespace vellumo::agents

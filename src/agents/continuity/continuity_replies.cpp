/*
 * Converts the results of store operations into HTTP replies. Each builder first tests its result
 * and hands a failure to continuity_error_response, so the status and error body are chosen in one
 * place. Successful tasks go through task_reply_value, which gives a single task and a listed one
 * the same form.
 */
#include "agents/continuity/continuity_replies.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agents/continuity/resume_eligibility.h"
#include "api/json_response.h"

namespace vellumo::agents {

namespace {

http::status error_status(ContinuityError::Kind kind) {
  switch (kind) {
    case ContinuityError::Kind::Invalid:
      return http::status::bad_request;
    case ContinuityError::Kind::Conflict:
      return http::status::conflict;
    case ContinuityError::Kind::Missing:
      return http::status::not_found;
    // Shares the 500 below with any value outside the enumerators.
    case ContinuityError::Kind::Io:
      break;
  }
  return http::status::internal_server_error;
}

}  // namespace

api::CompleteResponse continuity_error_response(const ContinuityError& error) {
  // A Missing error carries an empty text, so the reply must supply its own.
  const bool missing = error.kind == ContinuityError::Kind::Missing;
  return api::json_response(error_status(error.kind),
                            nlohmann::json{{"error", missing ? "Task not found" : error.text}});
}

api::CompleteResponse task_response(const ContinuityResult<Task>& task) {
  if (!task) {
    return continuity_error_response(task.error());
  }
  return api::json_response(http::status::ok, task_reply_value(*task));
}

api::CompleteResponse recoverable_tasks_response(const ContinuityResult<std::vector<Task>>& tasks) {
  if (!tasks) {
    return continuity_error_response(tasks.error());
  }
  // An explicit array, since a default-constructed JSON value is null: with no tasks the client
  // gets {"data": []}.
  auto data = nlohmann::json::array();
  for (const auto& task : *tasks) {
    data.push_back(task_reply_value(task));
  }
  return api::json_response(http::status::ok, nlohmann::json{{"data", std::move(data)}});
}

api::CompleteResponse supervisor_status_response(const ContinuityResult<std::vector<Task>>& tasks,
                                                 const SupervisorReadings& readings) {
  if (!tasks) {
    return continuity_error_response(tasks.error());
  }
  // Counts within the recoverable listing only, so a task that listing leaves out is never
  // counted. The count is signed, hence the cast below.
  const auto eligible = std::ranges::count_if(*tasks, resume_eligible_at_any_age);
  return api::json_response(
      http::status::ok,
      nlohmann::json{
          {"active_inference_requests", readings.active_inference_requests},
          {"eligible_ready_tasks", static_cast<std::uint64_t>(eligible)},
          {"enabled", readings.enabled},
          {"message", "Supervisor is opt-in; only safely handed-off tasks are eligible."},
          {"model_ready", readings.model_ready},
      });
}

}  // namespace vellumo::agents

#include "agents/continuity/task_lifecycle.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "base/saturating.h"
#include "base/utf8.h"
#include "platform/files/known_folders.h"

namespace vellumo::agents {

namespace {

constexpr std::size_t kProfileMax = 128;
constexpr std::size_t kWorkspaceMax = 512;
constexpr std::size_t kObjectiveMax = 16384;
constexpr std::size_t kWorkerIdMax = 160;
constexpr std::size_t kEvidenceMax = 8192;
constexpr std::size_t kReasonMax = 2048;
constexpr std::size_t kListItemsMax = 64;
constexpr std::size_t kListItemMax = 2048;
constexpr std::string_view kDefaultNextAction = "Plan next action";

bool is_small_list(const std::vector<std::string>& items) {
  return items.size() <= kListItemsMax && std::ranges::all_of(items, [](const std::string& item) {
           return item.size() <= kListItemMax;
         });
}

ContinuityResult<void> check_create_request(const CreateTask& request,
                                            std::string_view next_action) {
  for (const auto& [name, value, max] :
       {std::tuple<std::string_view, std::string_view, std::size_t>{"profile", request.profile,
                                                                    kProfileMax},
        {"workspace", request.workspace, kWorkspaceMax},
        {"objective", request.objective, kObjectiveMax}}) {
    if (auto checked = check_text_field(name, value, max); !checked) {
      return checked;
    }
  }
  if (!is_small_list(request.constraints) || !is_small_list(request.acceptance_criteria)) {
    return invalid("Constraints / acceptance criteria are too large");
  }
  if (auto checked = validate_next_action(next_action); !checked) {
    return checked;
  }
  // A session id is as bounded here as in a checkpoint, so one request cannot make a task file
  // that every listing has to read again.
  if (request.session_id) {
    return check_session_id(*request.session_id);
  }
  return {};
}

// "task-<now>-<pid>-<sequence>" with the request's values and the initial counters.
Task new_task(const CreateTask& request, std::string_view next_action, std::uint64_t now) {
  Task task;
  task.task_id = "task-" + std::to_string(now) + "-" + std::to_string(platform::process_id()) +
                 "-" + std::to_string(next_task_sequence());
  task.profile = request.profile;
  task.workspace = request.workspace;
  task.objective = request.objective;
  task.constraints = request.constraints;
  task.acceptance_criteria = request.acceptance_criteria;
  task.status = TaskStatus::queued;
  task.revision = 1;
  task.current_session_id = request.session_id;
  task.next_action = next_action;
  task.created_ms = now;
  task.updated_ms = now;
  task.auto_resume = request.auto_resume;
  return task;
}

// Leaves `running`: no holder, no lease, one more revision.
void release(Task& task, TaskStatus status, std::uint64_t now) {
  task.status = status;
  task.worker_id.reset();
  task.lease_until_ms = 0;
  saturating_increment(task.revision);
  task.updated_ms = now;
}

// An owner operation: the lease check, then `change(Task&, now)`.
template <class Change>
ContinuityResult<Task> update_as_holder(ContinuityStore& store, std::string_view id,
                                        std::string_view worker_id, std::uint64_t fence,
                                        Change&& change) {
  return update_task(store, id, [&](Task& task, std::uint64_t now) -> ContinuityResult<void> {
    if (auto held = check_task_lease(task, worker_id, fence, now); !held) {
      return held;
    }
    return change(task, now);
  });
}

}  // namespace

ContinuityResult<Task> create_task(ContinuityStore& store, const CreateTask& request) {
  const std::string_view next_action =
      request.next_action ? std::string_view(*request.next_action) : kDefaultNextAction;
  if (auto checked = check_create_request(request, next_action); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return store.locked(true, [&](const HeldStore& held) -> ContinuityResult<Task> {
    Task task = new_task(request, next_action, held.store.now_ms());
    if (auto saved = save_task(held, task); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    return task;
  });
}

ContinuityResult<Task> claim_task(ContinuityStore& store, std::string_view id,
                                  const Claim& request) {
  if (auto checked = check_text_field("worker_id", request.worker_id, kWorkerIdMax); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return update_task(store, id, [&](Task& task, std::uint64_t now) -> ContinuityResult<void> {
    if (task.status == TaskStatus::blocked || task.status == TaskStatus::completed ||
        task.status == TaskStatus::cancelled) {
      return conflict("Task is terminal or blocked");
    }
    const bool live = task.status == TaskStatus::running && now < task.lease_until_ms;
    if (live && task.worker_id != request.worker_id) {
      return conflict("Task already claimed by another worker");
    }
    if (!live) {
      saturating_increment(task.fence);
    }
    task.status = TaskStatus::running;
    task.worker_id = request.worker_id;
    task.lease_until_ms = saturating_add(now, kLeaseMs);
    saturating_increment(task.revision);
    task.updated_ms = now;
    return {};
  });
}

ContinuityResult<void> check_task_lease(const Task& task, std::string_view worker_id,
                                        std::uint64_t fence, std::uint64_t now_ms) {
  if (task.status != TaskStatus::running || task.worker_id != worker_id || task.fence != fence ||
      now_ms >= task.lease_until_ms) {
    return conflict("Missing or expired task lease / stale fencing token");
  }
  return {};
}

ContinuityResult<Task> handoff_task(ContinuityStore& store, std::string_view id,
                                    const Owner& request) {
  return update_as_holder(store, id, request.worker_id, request.fence,
                          [&](Task& task, std::uint64_t now) -> ContinuityResult<void> {
                            if (trim_unicode_whitespace(task.next_action).empty()) {
                              return conflict("Missing next action for handoff");
                            }
                            task.parent_session_id = task.current_session_id;
                            saturating_increment(task.generation);
                            release(task, TaskStatus::ready, now);
                            return {};
                          });
}

ContinuityResult<Task> complete_task(ContinuityStore& store, std::string_view id,
                                     const Complete& request) {
  if (auto checked =
          check_text_field("verification_evidence", request.verification_evidence, kEvidenceMax);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return update_as_holder(store, id, request.worker_id, request.fence,
                          [&](Task& task, std::uint64_t now) -> ContinuityResult<void> {
                            if (!all_effects_confirmed(task)) {
                              return conflict("Unreconciled external effects prevent completion");
                            }
                            task.verification_evidence = request.verification_evidence;
                            release(task, TaskStatus::completed, now);
                            return {};
                          });
}

ContinuityResult<Task> block_task(ContinuityStore& store, std::string_view id,
                                  const Block& request) {
  if (auto checked = check_text_field("reason", request.reason, kReasonMax); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return update_as_holder(store, id, request.worker_id, request.fence,
                          [&](Task& task, std::uint64_t now) -> ContinuityResult<void> {
                            task.blocked_reason = request.reason;
                            release(task, TaskStatus::blocked, now);
                            return {};
                          });
}

ContinuityResult<Task> cancel_task(ContinuityStore& store, std::string_view id) {
  return update_task(store, id, [&](Task& task, std::uint64_t now) -> ContinuityResult<void> {
    if (task.status == TaskStatus::completed) {
      return conflict("Cannot cancel a completed task");
    }
    saturating_increment(task.fence);
    release(task, TaskStatus::cancelled, now);
    return {};
  });
}

}  // namespace vellumo::agents

#pragma once
// The continuity ledger's record of one coding-agent task, its state and its external effects,
// and the two forms it is written in: the task file (fields in declared order) and the reply
// value of the API (a generic object, keys sorted).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text/json_record_reader.h"

namespace vellumo::agents {

// Declaration order is the order of the names in messages.
enum class TaskStatus { queued, running, ready, blocked, completed, cancelled };

inline constexpr std::array<std::string_view, 6> kTaskStatusNames = {
    "queued", "running", "ready", "blocked", "completed", "cancelled"};

std::string_view task_status_name(TaskStatus status);
std::span<const std::string_view> json_variant_names(std::type_identity<TaskStatus>);

// One external side effect of a task. Any status reads; checkpoints accept only "planned",
// "unknown" and "confirmed", and only "confirmed" counts as reconciled.
struct EffectReceipt {
  std::string key;
  std::string status;
  std::optional<std::string> evidence_ref;

  bool operator==(const EffectReceipt&) const = default;
};

const RecordShape<EffectReceipt>& json_record_shape(std::type_identity<EffectReceipt>);

// The stored task: 27 fields, in file order.
struct Task {
  std::string task_id;
  std::string profile;
  std::string workspace;
  std::string objective;
  std::vector<std::string> constraints;
  std::vector<std::string> acceptance_criteria;
  TaskStatus status = TaskStatus::queued;
  std::uint64_t revision = 0;    // +1 on every stored change
  std::uint64_t generation = 0;  // +1 on each hand-off
  std::optional<std::string> current_session_id;
  std::optional<std::string> parent_session_id;
  std::optional<std::string> worker_id;  // the lease holder while running
  std::uint64_t fence = 0;               // raised when a new holder may write
  std::uint64_t lease_until_ms = 0;      // 0 while no lease is held
  std::string summary;
  std::optional<std::string> current_step;
  std::string next_action;
  std::vector<std::string> evidence_refs;
  std::vector<EffectReceipt> effects;
  std::optional<std::string> verification_evidence;
  std::optional<std::string> blocked_reason;
  std::uint64_t created_ms = 0;
  std::uint64_t updated_ms = 0;
  bool auto_resume = false;  // absent from older files: false
  std::uint32_t resume_attempts = 0;
  std::optional<std::uint64_t> last_resumed_generation;
  std::uint64_t last_resume_ms = 0;

  bool operator==(const Task&) const = default;
};

const RecordShape<Task>& json_record_shape(std::type_identity<Task>);

// True when every effect receipt of `task` is "confirmed", the one reconciled status (a task
// without receipts too).
bool all_effects_confirmed(const Task& task);

// A task from the whole content of its file, or the reader's failure.
TextRecord<Task> task_from_file_bytes(std::string_view bytes);

// The file form: compact, the 27 fields in declared order, none as null, no final line feed.
std::string task_file_bytes(const Task& task);

// The reply form: the same keys and values as a generic object (keys in ascending byte order).
nlohmann::json task_reply_value(const Task& task);

}  // namespace vellumo::agents

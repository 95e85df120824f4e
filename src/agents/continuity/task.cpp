#include "agents/continuity/task.h"

#include <algorithm>

#include "base/json_write.h"

namespace vellumo::agents {

std::string_view task_status_name(TaskStatus status) {
  return kTaskStatusNames[static_cast<std::size_t>(status)];
}

std::span<const std::string_view> json_variant_names(std::type_identity<TaskStatus>) {
  return kTaskStatusNames;
}

const RecordShape<EffectReceipt>& json_record_shape(std::type_identity<EffectReceipt>) {
  static constexpr std::array fields = {
      required_field<&EffectReceipt::key>("key"), required_field<&EffectReceipt::status>("status"),
      field_may_be_absent<&EffectReceipt::evidence_ref>("evidence_ref")};
  static constexpr RecordShape<EffectReceipt> shape{.name = "EffectReceipt", .fields = fields};
  return shape;
}

const RecordShape<Task>& json_record_shape(std::type_identity<Task>) {
  static constexpr std::array fields = {
      required_field<&Task::task_id>("task_id"),
      required_field<&Task::profile>("profile"),
      required_field<&Task::workspace>("workspace"),
      required_field<&Task::objective>("objective"),
      required_field<&Task::constraints>("constraints"),
      required_field<&Task::acceptance_criteria>("acceptance_criteria"),
      required_field<&Task::status>("status"),
      required_field<&Task::revision>("revision"),
      required_field<&Task::generation>("generation"),
      field_may_be_absent<&Task::current_session_id>("current_session_id"),
      field_may_be_absent<&Task::parent_session_id>("parent_session_id"),
      field_may_be_absent<&Task::worker_id>("worker_id"),
      required_field<&Task::fence>("fence"),
      required_field<&Task::lease_until_ms>("lease_until_ms"),
      required_field<&Task::summary>("summary"),
      field_may_be_absent<&Task::current_step>("current_step"),
      required_field<&Task::next_action>("next_action"),
      required_field<&Task::evidence_refs>("evidence_refs"),
      required_field<&Task::effects>("effects"),
      field_may_be_absent<&Task::verification_evidence>("verification_evidence"),
      field_may_be_absent<&Task::blocked_reason>("blocked_reason"),
      required_field<&Task::created_ms>("created_ms"),
      required_field<&Task::updated_ms>("updated_ms"),
      field_may_be_absent<&Task::auto_resume>("auto_resume"),
      field_may_be_absent<&Task::resume_attempts>("resume_attempts"),
      field_may_be_absent<&Task::last_resumed_generation>("last_resumed_generation"),
      field_may_be_absent<&Task::last_resume_ms>("last_resume_ms")};
  static_assert(fields.size() == 27);
  static constexpr RecordShape<Task> shape{.name = "Task", .fields = fields};
  return shape;
}

bool all_effects_confirmed(const Task& task) {
  return std::ranges::all_of(
      task.effects, [](const EffectReceipt& receipt) { return receipt.status == "confirmed"; });
}

TextRecord<Task> task_from_file_bytes(std::string_view bytes) {
  return read_json_record<Task>(bytes);
}

namespace {

// Both forms carry the same members; only the key order of `Json` differs.
template <class Json>
Json receipt_value(const EffectReceipt& receipt) {
  Json value = Json::object();
  value["key"] = receipt.key;
  value["status"] = receipt.status;
  value["evidence_ref"] = receipt.evidence_ref ? Json(*receipt.evidence_ref) : Json(nullptr);
  return value;
}

template <class Json, class T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

template <class Json>
Json task_value(const Task& task) {
  Json effects = Json::array();
  for (const EffectReceipt& receipt : task.effects) {
    effects.push_back(receipt_value<Json>(receipt));
  }
  Json value = Json::object();
  value["task_id"] = task.task_id;
  value["profile"] = task.profile;
  value["workspace"] = task.workspace;
  value["objective"] = task.objective;
  value["constraints"] = task.constraints;
  value["acceptance_criteria"] = task.acceptance_criteria;
  value["status"] = task_status_name(task.status);
  value["revision"] = task.revision;
  value["generation"] = task.generation;
  value["current_session_id"] = nullable<Json>(task.current_session_id);
  value["parent_session_id"] = nullable<Json>(task.parent_session_id);
  value["worker_id"] = nullable<Json>(task.worker_id);
  value["fence"] = task.fence;
  value["lease_until_ms"] = task.lease_until_ms;
  value["summary"] = task.summary;
  value["current_step"] = nullable<Json>(task.current_step);
  value["next_action"] = task.next_action;
  value["evidence_refs"] = task.evidence_refs;
  value["effects"] = std::move(effects);
  value["verification_evidence"] = nullable<Json>(task.verification_evidence);
  value["blocked_reason"] = nullable<Json>(task.blocked_reason);
  value["created_ms"] = task.created_ms;
  value["updated_ms"] = task.updated_ms;
  value["auto_resume"] = task.auto_resume;
  value["resume_attempts"] = task.resume_attempts;
  value["last_resumed_generation"] = nullable<Json>(task.last_resumed_generation);
  value["last_resume_ms"] = task.last_resume_ms;
  return value;
}

}  // namespace

std::string task_file_bytes(const Task& task) {
  return to_compact(task_value<nlohmann::ordered_json>(task));
}

nlohmann::json task_reply_value(const Task& task) { return task_value<nlohmann::json>(task); }

}  // namespace vellumo::agents

/*
 * Builds, for each continuity request body, the table that ties JSON member names to struct
 * members and marks which of them a client may leave out. The record reader gets a table by
 * overload on the tag type std::type_identity<T>, so one generic read serves every body here. The
 * tables are constants built at compile time and hold no bounds; lengths and task state are
 * checked later, by the operation that receives the body.
 */
#include "agents/continuity/continuity_bodies.h"

#include <array>

namespace vellumo::agents {

// The tag argument carries no data and only selects the overload. Its template argument makes this
// namespace an associated one, so argument-dependent lookup finds the function as long as it stays
// beside the struct.
const RecordShape<CreateTask>& json_record_shape(std::type_identity<CreateTask>) {
  // The array's type is deduced, which needs one common type for all entries: both helpers must
  // return the same type whatever the member's own type is.
  static constexpr std::array fields = {
      required_field<&CreateTask::profile>("profile"),
      required_field<&CreateTask::workspace>("workspace"),
      required_field<&CreateTask::objective>("objective"),
      field_may_be_absent<&CreateTask::constraints>("constraints"),
      field_may_be_absent<&CreateTask::acceptance_criteria>("acceptance_criteria"),
      field_may_be_absent<&CreateTask::session_id>("session_id"),
      field_may_be_absent<&CreateTask::next_action>("next_action"),
      field_may_be_absent<&CreateTask::auto_resume>("auto_resume")};
  // Static because the function returns a reference to it.
  static constexpr RecordShape<CreateTask> shape{.name = "CreateTask", .fields = fields};
  return shape;
}

const RecordShape<Claim>& json_record_shape(std::type_identity<Claim>) {
  static constexpr std::array fields = {required_field<&Claim::worker_id>("worker_id")};
  static constexpr RecordShape<Claim> shape{.name = "Claim", .fields = fields};
  return shape;
}

const RecordShape<Checkpoint>& json_record_shape(std::type_identity<Checkpoint>) {
  // The quoted names are the wire format. Renaming a struct member fails to build here, while a
  // changed string compiles and silently changes the API.
  static constexpr std::array fields = {
      required_field<&Checkpoint::worker_id>("worker_id"),
      required_field<&Checkpoint::fence>("fence"),
      field_may_be_absent<&Checkpoint::session_id>("session_id"),
      field_may_be_absent<&Checkpoint::current_step>("current_step"),
      required_field<&Checkpoint::next_action>("next_action"),
      required_field<&Checkpoint::summary>("summary"),
      field_may_be_absent<&Checkpoint::evidence_refs>("evidence_refs"),
      field_may_be_absent<&Checkpoint::effects>("effects")};
  static constexpr RecordShape<Checkpoint> shape{.name = "Checkpoint", .fields = fields};
  return shape;
}

const RecordShape<Owner>& json_record_shape(std::type_identity<Owner>) {
  static constexpr std::array fields = {required_field<&Owner::worker_id>("worker_id"),
                                        required_field<&Owner::fence>("fence")};
  static constexpr RecordShape<Owner> shape{.name = "Owner", .fields = fields};
  return shape;
}

const RecordShape<Complete>& json_record_shape(std::type_identity<Complete>) {
  static constexpr std::array fields = {
      required_field<&Complete::worker_id>("worker_id"), required_field<&Complete::fence>("fence"),
      required_field<&Complete::verification_evidence>("verification_evidence")};
  static constexpr RecordShape<Complete> shape{.name = "Complete", .fields = fields};
  return shape;
}

const RecordShape<Block>& json_record_shape(std::type_identity<Block>) {
  static constexpr std::array fields = {required_field<&Block::worker_id>("worker_id"),
                                        required_field<&Block::fence>("fence"),
                                        required_field<&Block::reason>("reason")};
  static constexpr RecordShape<Block> shape{.name = "Block", .fields = fields};
  return shape;
}

const RecordShape<BudgetRequest>& json_record_shape(std::type_identity<BudgetRequest>) {
  // With {"prompt_tokens": 1000} the reserve stays empty and the router passes 4096; an explicit 0
  // is passed on as 0.
  static constexpr std::array fields = {
      required_field<&BudgetRequest::prompt_tokens>("prompt_tokens"),
      field_may_be_absent<&BudgetRequest::reserved_output_tokens>("reserved_output_tokens")};
  static constexpr RecordShape<BudgetRequest> shape{.name = "BudgetRequest", .fields = fields};
  return shape;
}

}  // namespace vellumo::agents

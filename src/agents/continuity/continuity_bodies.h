#pragma once
// The request bodies of the continuity operations, read with the record reader's rules
// (base/json_text/json_record_reader.h): read_json_record<Claim>(body) and so on. After reading,
// each operation checks its own bounds.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "agents/continuity/task.h"
#include "base/json_text/json_record_reader.h"

namespace vellumo::agents {

struct CreateTask {
  std::string profile;
  std::string workspace;
  std::string objective;
  std::vector<std::string> constraints;
  std::vector<std::string> acceptance_criteria;
  std::optional<std::string> session_id;   // becomes the task's current_session_id
  std::optional<std::string> next_action;  // none: "Plan next action"
  bool auto_resume = false;
};

struct Claim {
  std::string worker_id;
};

struct Checkpoint {
  std::string worker_id;
  std::uint64_t fence = 0;
  std::optional<std::string> session_id;  // none: the task's session stays
  std::optional<std::string> current_step;
  std::string next_action;
  std::string summary;
  std::vector<std::string> evidence_refs;
  std::vector<EffectReceipt> effects;
};

// The owner token of a hand-off.
struct Owner {
  std::string worker_id;
  std::uint64_t fence = 0;
};

struct Complete {
  std::string worker_id;
  std::uint64_t fence = 0;
  std::string verification_evidence;
};

struct Block {
  std::string worker_id;
  std::uint64_t fence = 0;
  std::string reason;
};

struct BudgetRequest {
  std::uint32_t prompt_tokens = 0;
  std::optional<std::uint32_t> reserved_output_tokens;  // none: the API's default
};

const RecordShape<CreateTask>& json_record_shape(std::type_identity<CreateTask>);
const RecordShape<Claim>& json_record_shape(std::type_identity<Claim>);
const RecordShape<Checkpoint>& json_record_shape(std::type_identity<Checkpoint>);
const RecordShape<Owner>& json_record_shape(std::type_identity<Owner>);
const RecordShape<Complete>& json_record_shape(std::type_identity<Complete>);
const RecordShape<Block>& json_record_shape(std::type_identity<Block>);
const RecordShape<BudgetRequest>& json_record_shape(std::type_identity<BudgetRequest>);

}  // namespace vellumo::agents

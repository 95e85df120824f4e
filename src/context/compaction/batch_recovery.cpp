/*
 * Reads message roles and contents to tell whether a plan archived the model's own work, looking
 * first at what was archived and then at what stayed in the request.
 */
#include "context/compaction/batch_recovery.h"

#include <algorithm>

#include "agents/message_text.h"

namespace vellumo::context {

using nlohmann::json;

namespace {

bool is_record_group(const json& message) {
  if (!agents::has_role(message, "assistant")) {
    return false;
  }
  const auto text = agents::string_member(message, "content");
  return text && text->starts_with(kRecordGroupPrefix);
}

}  // namespace

bool plan_is_batch_recovery(const SlidingPlan& plan) {
  if (plan.archived.empty()) {
    return false;
  }
  // Only the first archived message decides here. An archive that starts with a user turn and
  // holds assistant messages later still needs a record group in the request to count.
  if (agents::has_role(plan.archived.front().message, "assistant")) {
    return true;
  }
  const auto messages = plan.request.find("messages");
  return plan.request.is_object() && messages != plan.request.end() && messages->is_array() &&
         std::ranges::any_of(*messages, is_record_group);
}

bool archived_assistant_content(const std::vector<IndexedMessage>& archived) {
  return std::ranges::any_of(archived, [](const IndexedMessage& entry) {
    if (!agents::has_role(entry.message, "assistant")) {
      return false;
    }
    const auto content = entry.message.find("content");
    // An array counts as content even when it is empty.
    return content != entry.message.end() && !content->is_null() &&
           !(content->is_string() && content->get_ref<const std::string&>().empty());
  });
}

}  // namespace vellumo::context

/*
 * Hands out the leading instruction messages one per call; once ended_ is set it stays set, so
 * later system messages are not returned.
 */
#include "agents/leading_system_messages.h"

#include "agents/chat_role.h"

namespace vellumo::agents {

std::optional<nlohmann::json> LeadingSystemMessages::next_system_message() {
  ended_ = ended_ || !messages_.is_array() || next_ >= messages_.size() ||
           !is_instruction_message(messages_[next_]);
  if (ended_) {
    return std::nullopt;
  }
  return messages_[next_++];
}

}  // namespace vellumo::agents

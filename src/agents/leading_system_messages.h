#pragma once
// Walking the leading instruction messages of a conversation, as the smart-prefix builder
// takes them.
#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

namespace vellumo::agents {

// An iterator over the system and developer messages at the start of a messages array.
// Not thread-safe; one walk per object.
class LeadingSystemMessages {
 public:
  // REQUIRES: `messages` outlives this object and does not change during the walk.
  explicit LeadingSystemMessages(const nlohmann::json& messages) : messages_(messages) {}

  // A copy of the next message while the messages from the start have the role "system" or
  // "developer"; none from the first message with any other role (or no text role) on, and for
  // good after that. Not an array: none at once.
  std::optional<nlohmann::json> next_system_message();

 private:
  const nlohmann::json& messages_;
  std::size_t next_ = 0;
  bool ended_ = false;
};

}  // namespace vellumo::agents

#pragma once
// The "role" of a chat message as the stores test it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::context {

// Whether `message` is an object whose "role" is the string `role`.
inline bool has_role(const nlohmann::json& message, std::string_view role) {
  const auto it = message.find("role");
  return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == role;
}

}  // namespace vellumo::context

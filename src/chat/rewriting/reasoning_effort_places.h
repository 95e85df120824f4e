#pragma once
// The three places where a request body carries its reasoning effort: "reasoning_effort",
// "chat_template_kwargs"."reasoning_effort" and "reasoning"."effort".
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

// A member of the body (`holder` empty) or of one of its object members.
struct ReasoningEffortPlace {
  std::string_view holder;
  std::string_view name;
};

inline constexpr std::array<ReasoningEffortPlace, 3> kReasoningEffortPlaces = {{
    {"", "reasoning_effort"},
    {"chat_template_kwargs", "reasoning_effort"},
    {"reasoning", "effort"},
}};

// The member at `place`, of any JSON type; null when the body or the holder is not an object or
// has no such member. The pointer stays valid until the body is changed. Pure.
nlohmann::json* reasoning_effort_at(nlohmann::json& body, const ReasoningEffortPlace& place);
const nlohmann::json* reasoning_effort_at(const nlohmann::json& body,
                                          const ReasoningEffortPlace& place);

}  // namespace vellumo::chat

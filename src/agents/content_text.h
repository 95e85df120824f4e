#pragma once
// A lenient text view of a chat message's content, for matching words in it.
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::agents {

// A string gives itself; an array gives the string "text" of each element that has one, joined
// with "\n" (other elements are passed over, whatever their type); any other value gives its
// compact JSON text ("null" for null). Never throws. Pure; any thread.
std::string content_to_text(const nlohmann::json& content);

}  // namespace vellumo::agents

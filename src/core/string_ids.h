#pragma once
// The ids that a list of JSON objects carries, as the request rewriting compares them (the
// "id" of tool calls, the "tool_call_id" of tool results).
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::core {

// The string values of member `key` of the objects in `items`. Elements that are not objects,
// objects without the key and values that are not strings are skipped; `items` that is not an
// array gives the empty set. Pure.
std::set<std::string> collect_string_ids(const nlohmann::json& items, std::string_view key);

}  // namespace vellumo::core

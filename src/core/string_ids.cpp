/*
 * Gathers one string member from the objects of a JSON array into an ordered set, so duplicates
 * collapse and the input order is lost.
 */
#include "core/string_ids.h"

namespace vellumo::core {

std::set<std::string> collect_string_ids(const nlohmann::json& items, std::string_view key) {
  std::set<std::string> ids;
  if (!items.is_array()) {
    return ids;
  }
  for (const auto& item : items) {
    if (!item.is_object()) {
      continue;
    }
    const auto found = item.find(key);
    if (found != item.end() && found->is_string()) {
      ids.insert(found->get<std::string>());
    }
  }
  return ids;
}

}  // namespace vellumo::core

#pragma once
// Helpers of the JSON writers: absent optional values and numbers that are not finite are
// written as null, in records with declared fields (nlohmann::ordered_json) and in generic maps
// (nlohmann::json).
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellumo {

// `value`, or null when it is absent.
template <class T>
nlohmann::ordered_json nullable_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// `value`, or null when it is not finite.
inline nlohmann::ordered_json finite_json(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// `value` when present and finite, else null.
inline nlohmann::ordered_json nullable_json(const std::optional<double>& value) {
  return value ? finite_json(*value) : nlohmann::ordered_json(nullptr);
}

// `value` as a member of a generic map, or null when it is absent.
template <class T>
nlohmann::json nullable_map_json(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The records of `items` as a JSON array, each written by `write`, in order.
template <class T, class Write>
nlohmann::ordered_json json_array_of(const std::vector<T>& items, Write&& write) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const T& item : items) {
    array.push_back(write(item));
  }
  return array;
}

}  // namespace vellumo

/*
 * Rewrites a word that switches reasoning effort off to "low", in place.
 */
#include "core/effort_value.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/ascii_case.h"

namespace vellumo::core {

namespace {
constexpr std::array<std::string_view, 3> kDisabledWords = {"off", "disabled", "none"};
}  // namespace

bool normalize_effort_value(nlohmann::json& value) {
  if (!value.is_string()) {
    return false;
  }
  // get_ref throws on a type mismatch, hence the is_string check before it.
  const auto& word = value.get_ref<const std::string&>();
  if (std::ranges::none_of(kDisabledWords, [&](std::string_view disabled) {
        return equals_ignoring_ascii_case(word, disabled);
      })) {
    return false;
  }
  // word refers to the string inside value, so it must not be read after this assignment.
  value = "low";
  return true;
}

}  // namespace vellumo::core

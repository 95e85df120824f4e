/*
 * Assembles the path from native units, since a conversion from text could reject or replace the
 * bad one.
 */
#include "support/invalid_unicode_path.h"

#include <string>

namespace vellumo::testing {

std::filesystem::path path_with_invalid_unicode(std::string_view before, std::string_view after) {
  using Native = std::filesystem::path::string_type;
  using Unit = Native::value_type;
  constexpr Unit kNotUnicode =
      sizeof(Unit) == 1 ? static_cast<Unit>(0xFF) : static_cast<Unit>(0xD800);
  // Copying unit by unit widens correctly only because both parts are ASCII.
  Native text(before.begin(), before.end());
  text.push_back(kNotUnicode);
  text.append(after.begin(), after.end());
  return std::filesystem::path(std::move(text));
}

}  // namespace vellumo::testing

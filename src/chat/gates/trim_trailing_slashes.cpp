/*
 * White space goes first, since a space after the last slash would end the loop before it removed
 * anything.
 */
#include "chat/gates/trim_trailing_slashes.h"

#include "base/utf8.h"

namespace vellumo::gateway {

std::string trim_trailing_slashes(std::string_view text) {
  std::string_view trimmed = trim_unicode_whitespace(text);
  while (trimmed.ends_with('/')) {
    trimmed.remove_suffix(1);
  }
  return std::string(trimmed);
}

}  // namespace vellumo::gateway

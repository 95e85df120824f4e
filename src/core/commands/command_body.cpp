/*
 * Formats the one refusal text that command_argument() uses for a missing key and for a failed
 * decode alike.
 */
#include "core/commands/command_body.h"

#include <fmt/format.h>

namespace vellumo::core {

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

}  // namespace vellumo::core

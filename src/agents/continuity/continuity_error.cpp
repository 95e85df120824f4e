/*
 * Turns failed continuity operations into error values and holds the length rules for text fields.
 * The shorthands wrap a message in std::unexpected, which converts to a ContinuityResult of any
 * value type, so one helper serves every operation. The two named checks only supply a field name
 * and a limit to check_text_field.
 */
#include "agents/continuity/continuity_error.h"

#include <fmt/format.h>

#include "base/json_text/json_text_cursor.h"
#include "base/utf8.h"

namespace vellumo::agents {

namespace {

constexpr std::size_t kNextActionMax = 2048;
constexpr std::size_t kSessionIdMax = 160;

std::string_view kind_name(ContinuityError::Kind kind) {
  switch (kind) {
    case ContinuityError::Kind::Invalid:
      return "Invalid";
    case ContinuityError::Kind::Conflict:
      return "Conflict";
    case ContinuityError::Kind::Io:
      return "Io";
    case ContinuityError::Kind::Missing:
      return "Missing";
  }
  // Reached only by a value outside the enumerators; a new kind needs its own case or it is logged
  // as Io.
  return "Io";
}

}  // namespace

std::string ContinuityError::diagnostic() const {
  if (kind == Kind::Missing) {
    return "Missing";
  }
  return fmt::format("{}({})", kind_name(kind), json_text_quoted(text));
}

std::unexpected<ContinuityError> invalid(std::string text) {
  return std::unexpected(ContinuityError::Invalid(std::move(text)));
}

std::unexpected<ContinuityError> conflict(std::string text) {
  return std::unexpected(ContinuityError::Conflict(std::move(text)));
}

std::unexpected<ContinuityError> io_error(std::string text) {
  return std::unexpected(ContinuityError::Io(std::move(text)));
}

ContinuityResult<void> check_text_field(std::string_view name, std::string_view value,
                                        std::size_t max) {
  // Size is tested before trimming, so surrounding white space counts: 2047 letters and two spaces
  // fail a limit of 2048.
  if (value.size() > max || trim_unicode_whitespace(value).empty()) {
    return invalid(fmt::format("{} must have 1-{} characters", name, max));
  }
  return {};
}

ContinuityResult<void> validate_next_action(std::string_view text) {
  return check_text_field("next_action", text, kNextActionMax);
}

ContinuityResult<void> check_session_id(std::string_view text) {
  return check_text_field("session_id", text, kSessionIdMax);
}

}  // namespace vellumo::agents

#pragma once
// The error of every continuity operation. The API maps the kinds to its statuses (Invalid 400,
// Conflict 409, Io 500, Missing 404); the texts are the exact ones clients see.
#include <expected>
#include <string>
#include <string_view>

namespace vellumo::agents {

struct ContinuityError {
  enum class Kind {
    Invalid,   // the input breaks a rule (bad id, field length, checkpoint bounds)
    Conflict,  // the task's state does not allow the operation (lease, status, effects)
    Io,        // storage failure, corrupt file or poisoned lock
    Missing,   // no file for the requested id
  };

  Kind kind = Kind::Io;
  std::string text;  // empty for Missing

  static ContinuityError Invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
  static ContinuityError Conflict(std::string text) { return {Kind::Conflict, std::move(text)}; }
  static ContinuityError Io(std::string text) { return {Kind::Io, std::move(text)}; }
  static ContinuityError Missing() { return {Kind::Missing, {}}; }

  // The form of the supervisor's log lines: `Invalid("Invalid task ID")` (the text quoted and
  // escaped), `Missing` alone.
  std::string diagnostic() const;

  bool operator==(const ContinuityError&) const = default;
};

template <class T>
using ContinuityResult = std::expected<T, ContinuityError>;

// Shorthands for answering an error: `return conflict("Task is terminal or blocked");`
std::unexpected<ContinuityError> invalid(std::string text);
std::unexpected<ContinuityError> conflict(std::string text);
std::unexpected<ContinuityError> io_error(std::string text);

// The text-field rule: `value` passes when it is at most `max` bytes of UTF-8 and keeps at least
// one character once Unicode white space is trimmed from both ends (the value itself is kept
// untrimmed). Otherwise Invalid("<name> must have 1-<max> characters"): the bound counts bytes.
ContinuityResult<void> check_text_field(std::string_view name, std::string_view value,
                                        std::size_t max);

// The next action's rule: check_text_field("next_action", text, 2048).
ContinuityResult<void> validate_next_action(std::string_view text);

// A session id's rule: check_text_field("session_id", text, 160).
ContinuityResult<void> check_session_id(std::string_view text);

}  // namespace vellumo::agents

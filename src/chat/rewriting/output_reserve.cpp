/*
 * Reads the client's output limit strictly and writes a planned one back. requested_output_tokens
 * checks its own arguments, lets given_limit merge the three members through read_limit, and
 * applies the default and the cap last. Failures travel up as OutputLimitError values, and the
 * nested optional keeps "no limit given" apart from "bad limit". NoRoom is only named here, not
 * produced.
 */
#include "chat/rewriting/output_reserve.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace vellumo::chat {

namespace {

constexpr std::array<std::string_view, 3> kLimitMembers = {"max_tokens", "max_completion_tokens",
                                                           "max_output_tokens"};

// One given limit: none for null, InvalidLimit outside 1..4294967295 or for a non-integer.
std::expected<std::optional<std::uint32_t>, OutputLimitError> read_limit(
    const nlohmann::json& value) {
  if (value.is_null()) {
    return std::nullopt;
  }
  // A negative number is held signed, so only a signed value needs its sign checked.
  const bool positive = value.is_number_unsigned() ||
                        (value.is_number_integer() && value.get<std::int64_t>() > 0);
  if (!positive) {
    return std::unexpected(OutputLimitError::InvalidLimit);
  }
  // A signed value is above 0 at this point, so reading it as unsigned keeps its value.
  const auto tokens = value.get<std::uint64_t>();
  // The range check must precede the cast, which would turn 4294967296 into 0.
  if (tokens == 0 || tokens > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(OutputLimitError::InvalidLimit);
  }
  return static_cast<std::uint32_t>(tokens);
}

// The one value the body's limits agree on, none when it gives none.
std::expected<std::optional<std::uint32_t>, OutputLimitError> given_limit(
    const nlohmann::json& body) {
  std::optional<std::uint32_t> given;
  if (!body.is_object()) {
    return given;
  }
  for (const std::string_view name : kLimitMembers) {
    const auto member = body.find(name);
    if (member == body.end()) {
      continue;
    }
    const auto limit = read_limit(*member);
    if (!limit) {
      return std::unexpected(limit.error());
    }
    // A null is skipped without touching `given`, so it neither conflicts with another limit nor
    // clears one found earlier.
    if (!*limit) {
      continue;
    }
    // Limits 300, null and 300 agree on 300; 300 and 400 conflict, even if the cap would bring
    // both down to the same number.
    if (given && *given != **limit) {
      return std::unexpected(OutputLimitError::ConflictingLimits);
    }
    given = *limit;
  }
  return given;
}

}  // namespace

std::string_view output_limit_error_name(OutputLimitError error) {
  switch (error) {
    case OutputLimitError::InvalidLimit:
      return "InvalidLimit";
    case OutputLimitError::ConflictingLimits:
      return "ConflictingLimits";
    case OutputLimitError::NoRoom:
      return "NoRoom";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new one lacks a case.
  return "InvalidLimit";
}

std::string output_budget_error_text(OutputLimitError error) {
  return "Invalid output budget: " + std::string(output_limit_error_name(error));
}

std::expected<std::uint32_t, OutputLimitError> requested_output_tokens(const nlohmann::json& body,
                                                                      std::uint32_t default_tokens,
                                                                      std::uint32_t cap) {
  if (default_tokens == 0 || cap == 0) {
    return std::unexpected(OutputLimitError::InvalidLimit);
  }
  const auto given = given_limit(body);
  if (!given) {
    return std::unexpected(given.error());
  }
  // The cap also bounds the default: with cap 200, a given 300 and a default of 1024 both give
  // 200.
  return std::min(cap, given->value_or(default_tokens));
}

std::expected<void, OutputLimitError> set_max_tokens(nlohmann::json& body, std::uint32_t tokens) {
  if (tokens == 0 || !body.is_object()) {
    return std::unexpected(OutputLimitError::InvalidLimit);
  }
  // The checks above come before the first change, so a refused call leaves the body whole.
  // Erasing an absent key does nothing.
  body.erase("max_completion_tokens");
  body.erase("max_output_tokens");
  body["max_tokens"] = tokens;
  return {};
}

}  // namespace vellumo::chat

#pragma once
// The output reserve of a request: how many tokens the client lets the engine generate, read
// strictly for context planning, and the one place that writes the planned value back.
//
// Unlike requested_output_limit() (a lenient reading kept for logs and admission), these
// functions refuse a malformed or contradictory limit. Pure; any thread.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

enum class OutputLimitError {
  InvalidLimit,       // a limit that is not an integer from 1 to 4294967295, or a 0 default/cap
  ConflictingLimits,  // two given limits that differ
  NoRoom,             // the context leaves no room for the output (set by the planners)
};

// The variant's name: "InvalidLimit", "ConflictingLimits" or "NoRoom".
std::string_view output_limit_error_name(OutputLimitError error);

// What callers report: "Invalid output budget: <name>".
std::string output_budget_error_text(OutputLimitError error);

// The client's output reserve: "max_tokens", "max_completion_tokens" and "max_output_tokens",
// read in this order (null counts as absent; a body that is not an object has none). Every
// given value must be an integer from 1 to 4294967295 (InvalidLimit) and all given values must
// be equal (ConflictingLimits). `default_tokens` and `cap` must not be 0 (InvalidLimit).
// Answers min(cap, the given value or `default_tokens` when none is given).
std::expected<std::uint32_t, OutputLimitError> requested_output_tokens(const nlohmann::json& body,
                                                                      std::uint32_t default_tokens,
                                                                      std::uint32_t cap);

// Makes `tokens` the body's only output limit: removes "max_completion_tokens" and
// "max_output_tokens" and sets "max_tokens". InvalidLimit, with the body unchanged, when
// `tokens` is 0 or the body is not an object.
std::expected<void, OutputLimitError> set_max_tokens(nlohmann::json& body, std::uint32_t tokens);

}  // namespace vellumo::chat

#pragma once
// The reasoning-effort fallback: when a local engine's chat template rejects the requested
// reasoning effort and names the efforts it supports, the request is retried once with the
// nearest supported effort. Pure functions over the engine's error text and the request body;
// any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

// The efforts an engine's error text names: the text (lower-cased) must contain "unexpected
// reasoning effort" and "supported types are"; from just after the first "supported types are"
// up to the next line feed or double quote, the runs of ASCII letters, digits and "-" that are
// one of "low", "high", "none", "xhigh", "medium", "minimal", without repeats, in order of
// appearance. None when a marker is missing or no such run is found.
std::optional<std::vector<std::string>> supported_reasoning_efforts(std::string_view error_text);

// The effort the request asked for, lower-cased: the first of "reasoning_effort",
// "chat_template_kwargs"."reasoning_effort" and "reasoning"."effort" that holds a string.
// None when none does (or the body is not an object).
std::optional<std::string> requested_reasoning_effort(const nlohmann::json& body);

// The replacement for `requested`: none when `requested` is itself supported; else the first
// supported entry of the requested effort's preference list; none when no entry is supported
// or the choice equals `requested`.
std::optional<std::string> choose_reasoning_effort(std::string_view requested,
                                                   const std::vector<std::string>& supported);

// Writes `effort` into each of "reasoning_effort", "chat_template_kwargs"."reasoning_effort" and
// "reasoning"."effort" that exists and holds a string. True when any was replaced.
bool apply_reasoning_effort(nlohmann::json& body, std::string_view effort);

}  // namespace vellumo::chat

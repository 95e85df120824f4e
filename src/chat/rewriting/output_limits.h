#pragma once
// The output limits of a request's body: the limit it asks for, and the output floor of the
// Moktal engine (small output limits are raised so that an answer is not cut short, within the
// room the context window leaves).
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "chat/chat_request.h"

namespace vellumo::chat {

// For each of "max_completion_tokens", "max_tokens", "max_output_tokens" of the object `body`
// holding an integer v > 0, when `context_window` is not 0: raises v to
// min(max(floor, v), max(cap, v)) with floor 1024 below 1024 and 8192 from there, and cap the
// room the prompt `estimate` leaves in the context window less 256 (0 when there is none).
// Never lowers a value. Pure.
void raise_output_floor(nlohmann::json& body, std::uint32_t context_window,
                        std::uint32_t estimate);

// For a "chat/completions" request without active sliding while the Moktal engine is
// selected: raise_output_floor with the context window of the state (0 when its lock is
// poisoned) and the size gate's estimate, or the body's length × 2 / 7 without one.
void apply_moktal_output_floor(ChatRequest& request);

// The first of "max_completion_tokens", "max_tokens", "max_output_tokens" of the object `body`
// that holds an integer greater than 0; negative, fractional and non-number values are
// skipped. None without one. Pure.
std::optional<std::uint64_t> requested_output_limit(const nlohmann::json& body);

}  // namespace vellumo::chat

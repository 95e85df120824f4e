#pragma once
// The size gate of the Moktal candidate engine: a chat request whose prompt clearly does not
// fit the loaded context window is refused before it reaches the queue, since that engine
// cannot trim or slide a conversation itself.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// The prompt's size in tokens as the gate sees it: the larger of estimate_prompt_tokens(body)
// and body_bytes * 2 / 7 (integer division), so that padding which carries little text still
// counts. Pure.
std::uint32_t moktal_size_estimate(const nlohmann::json& body, std::uint64_t body_bytes);

// The refusal text when `estimate` exceeds a known `context_window` (not 0); none when it fits
// or the window is unknown. Pure.
std::optional<std::string> context_window_excess(std::uint32_t estimate,
                                                 std::uint32_t context_window);

// For a "chat/completions" request without a sliding mode while the last launch request names
// a Moktal model file: remembers the estimate in request.size_estimate and refuses 400
// "CONTEXT_WINDOW_EXCEEDED: ..." when it exceeds the state's context window. Every other
// request, and every request while a lock involved is poisoned, passes untouched.
StageResult<> check_moktal_size_gate(ChatRequest& request);

}  // namespace vellumo::chat

#pragma once
// Exact context admission: before the local engine sees a request for the local Qwen4 model or
// a managed agent request, its input is counted with the engine's own tokenizer and refused
// when input plus output reserve does not fit the context window.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// The tokens a request needs: its input, the output reserve (1 when the client gave none) and
// 1,024 more when a sliding mode manages its context; each addition saturates. Pure.
std::uint64_t context_need(std::uint64_t input_tokens, std::optional<std::uint64_t> reserve,
                           bool sliding_active);

// Whether the admission applies: a "chat/completions" request on a "local" or "tandrel2"
// backend whose model names the local Qwen4 model, or a managed agent request.
bool exact_admission_applies(const ChatRequest& request);

// For the requests it applies to (others pass):
//   - the backend must be the managed engine on the engine port: else 503 "Cannot verify local
//     Qwen4 worker identity";
//   - the count: the one already made (request.context_prompt_tokens), or, after the images
//     are checked (an error answers 400 with its text), a native count raced against the
//     ticket's cancellation (operator_cancel_response()); none or 0: the error entry
//     "context_admission" and 503 "Exact context admission unavailable; original request
//     retained, inference not started"; the count is kept in request.context_prompt_tokens;
//   - a need above the context window: the error entry and 400 "Context admission rejected
//     before generation: <count> input tokens plus output reserve exceed <window>; preserve the
//     original conversation and reduce the active evidence".
boost::asio::awaitable<StageResult<>> admit_by_exact_count(ChatRequest& request);

}  // namespace vellumo::chat

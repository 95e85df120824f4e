#pragma once
// How much of the worker's context window a coding agent's next prompt may take: the reserve for
// the answer, a safety headroom, the prompt room left, the point at which to checkpoint and
// compact, and what to do now. A pure calculation; it reads and writes nothing.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace vellumo::agents {

// The reserve for the answer when a request names none.
inline constexpr std::uint32_t kDefaultReservedOutputTokens = 4096;

// The budget for a prompt of `prompt_tokens` in a window of `worker_context_tokens`, keeping
// `reserved_output_tokens` for the answer. Unsigned 32-bit arithmetic that stops at 0 and at the
// largest value instead of wrapping:
//   reserve   = min(max(R, 512), C - 1)     headroom = max(C / 10, 512)
//   available = C - reserve - headroom      trigger  = available * 75 / 100
//   action    = "continue" below the trigger, "checkpoint_and_compact" below the room,
//               else "rotate_or_compact_before_request".
// The object (keys in ascending order): action, available_prompt_tokens,
// checkpoint_trigger_tokens, prompt_tokens, reserved_output_tokens (the reserve applied),
// safety_headroom_tokens, worker_context_tokens. Never fails; any thread.
nlohmann::json context_budget(std::uint32_t worker_context_tokens, std::uint32_t prompt_tokens,
                              std::uint32_t reserved_output_tokens);

}  // namespace vellumo::agents

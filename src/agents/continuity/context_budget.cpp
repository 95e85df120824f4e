/*
 * Splits a worker's context window into output reserve, headroom and prompt space, then picks an
 * action by where the prompt size falls. A window of 32768 with 4096 reserved leaves 32768 - 4096
 * - 3276 = 25396 for the prompt and a trigger of 19047.
 */
#include "agents/continuity/context_budget.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace vellumo::agents {

namespace {

constexpr std::uint32_t kMinimumReserve = 512;
constexpr std::uint32_t kMinimumHeadroom = 512;

constexpr std::uint32_t subtract_to_zero(std::uint32_t a, std::uint32_t b) {
  return a > b ? a - b : 0;
}

// 75 % of `available`, the product stopping at the largest 32-bit value before the division.
constexpr std::uint32_t checkpoint_trigger(std::uint32_t available) {
  // Above 57,266,230 available tokens the cap holds, and the trigger stays at 42,949,672.
  const std::uint64_t product = std::min<std::uint64_t>(std::uint64_t{available} * 75,
                                                        std::numeric_limits<std::uint32_t>::max());
  return static_cast<std::uint32_t>(product / 100);
}

std::string_view budget_action(std::uint32_t prompt, std::uint32_t trigger,
                               std::uint32_t available) {
  if (prompt < trigger) {
    return "continue";
  }
  if (prompt < available) {
    return "checkpoint_and_compact";
  }
  return "rotate_or_compact_before_request";
}

}  // namespace

nlohmann::json context_budget(std::uint32_t worker_context_tokens, std::uint32_t prompt_tokens,
                              std::uint32_t reserved_output_tokens) {
  const std::uint32_t window = worker_context_tokens;
  // The cap of window - 1 wins over the minimum reserve, and a zero window reserves nothing.
  const std::uint32_t reserve =
      std::min(std::max(reserved_output_tokens, kMinimumReserve), subtract_to_zero(window, 1));
  const std::uint32_t headroom = std::max(window / 10, kMinimumHeadroom);
  // Subtraction stops at zero: a window of 600 loses 512 twice, so available and trigger are 0 and
  // even an empty prompt gets the rotate action.
  const std::uint32_t available = subtract_to_zero(subtract_to_zero(window, reserve), headroom);
  const std::uint32_t trigger = checkpoint_trigger(available);
  return nlohmann::json{
      {"worker_context_tokens", window},
      {"reserved_output_tokens", reserve},
      {"safety_headroom_tokens", headroom},
      {"available_prompt_tokens", available},
      {"checkpoint_trigger_tokens", trigger},
      {"prompt_tokens", prompt_tokens},
      {"action", budget_action(prompt_tokens, trigger, available)},
  };
}

}  // namespace vellumo::agents

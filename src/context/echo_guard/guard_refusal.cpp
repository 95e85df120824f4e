/*
 * Maps a guard's refusal code to a fixed text by exact match, with RAM_PRESSURE decided by its
 * message and an unknown code answered with none.
 */
#include "context/echo_guard/guard_refusal.h"

#include <array>
#include <utility>

namespace vellumo::context {

namespace {

// The array size must equal the number of entries: a larger one would add empty pairs, and an
// empty code would then match and yield an empty text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kGuardTexts{{
    {"GPU_UNSAFE", "GPU_UNSAFE: native safety stop"},
    {"GPU_COOLING", "GPU_COOLING: model retained while P100 cools"},
    {"GPU_TELEMETRY_LOST", "GPU_TELEMETRY_LOST: native safety stop"},
    {"GPU_TELEMETRY_PAUSED", "GPU_TELEMETRY_PAUSED: waiting for fresh GPU telemetry"},
    {"RUNTIME_GUARD_BLOCKED", "RUNTIME_GUARD_BLOCKED: ownership or proxy verification failed"},
    {"vision_unavailable", "vision_unavailable: local vision encoder unavailable"},
    {"vision_memory_pressure",
     "vision_memory_pressure: GPU startup needs 11 GiB free RAM; CPU fallback 12 GiB"},
}};

constexpr std::string_view kRamPressureStop =
    "RAM_PRESSURE: native safety stop or unverified admission pause";

}  // namespace

std::optional<std::string_view> guard_refusal_text(std::string_view code,
                                                   std::optional<std::string_view> message) {
  if (code == "RAM_PRESSURE") {
    // A missing message compares unequal and gives the stop text. The constant is returned rather
    // than the caller's view, so the result does not depend on the argument's lifetime.
    return message == kRamPressurePause ? kRamPressurePause : kRamPressureStop;
  }
  for (const auto& [known, text] : kGuardTexts) {
    if (known == code) return text;
  }
  return std::nullopt;
}

}  // namespace vellumo::context

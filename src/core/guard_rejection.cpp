/*
 * Passes a text through only when it starts with one of a fixed set of guard prefixes.
 */
#include "core/guard_rejection.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vellumo::core {

namespace {
constexpr std::array<std::string_view, 6> kGuardPrefixes = {
    "RAM_PRESSURE:", "GPU_UNSAFE:", "GPU_COOLING:", "GPU_TELEMETRY_", "OWNERSHIP_", "PROXY_",
};
}  // namespace

std::optional<std::string> as_guard_rejection(std::optional<std::string> text) {
  // The null test comes first, so the lambda dereferences text only when it holds a value; empty
  // text matches no prefix.
  if (!text || std::ranges::none_of(kGuardPrefixes, [&](std::string_view prefix) {
        return text->starts_with(prefix);
      })) {
    return std::nullopt;
  }
  return text;
}

}  // namespace vellumo::core

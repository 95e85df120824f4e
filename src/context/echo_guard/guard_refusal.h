#pragma once
// The managed engine's guard refusals: a 503 whose body is {"error": {"code", "message"}}.
// Each known code stands for one fixed text; the counter retries, waits or fails by that text.
#include <optional>
#include <string_view>

namespace vellumo::context {

// The one RAM-pressure refusal that is worth waiting out.
inline constexpr std::string_view kRamPressurePause =
    "RAM_PRESSURE: temporarily paused; retry after RAM recovers";

// The fixed text of the guard code `code` (compared exactly, case included); "RAM_PRESSURE"
// is the pause only with exactly that message, any other or no message makes it a stop.
// None for a code the guard does not use.
std::optional<std::string_view> guard_refusal_text(std::string_view code,
                                                   std::optional<std::string_view> message);

}  // namespace vellumo::context

#pragma once
// Recognising a resource-guard refusal in a runner's admission reason.
#include <optional>
#include <string>

namespace vellumo::core {

// The text unchanged when it begins with "RAM_PRESSURE:", "GPU_UNSAFE:", "GPU_COOLING:",
// "GPU_TELEMETRY_", "OWNERSHIP_" or "PROXY_" (case-sensitive); none otherwise.
std::optional<std::string> as_guard_rejection(std::optional<std::string> text);

}  // namespace vellumo::core

#pragma once
// The model label shown for the BrambleDex runner.
#include <optional>
#include <string>

namespace vellumo::core {

// The runner's label, or "Qwen4 35B A3B · 64K · Tesla P100 · authenticated local API" when it
// reports none.
std::string brambledex_label_or_default(std::optional<std::string> label);

}  // namespace vellumo::core

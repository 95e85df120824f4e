#pragma once
// Recognising a 32-digit hexadecimal identity, such as the BrambleDex runner's generation.
#include <optional>
#include <string>

namespace vellumo::core {

// The text unchanged when it is exactly 32 bytes, each a hexadecimal digit (0-9, a-f, A-F);
// none otherwise.
std::optional<std::string> as_hex32(std::optional<std::string> text);

}  // namespace vellumo::core

#pragma once
// The shape of a model id that clients may name.
#include <string_view>

namespace vellumo::core {

// True when all hold: 6 to 255 bytes; no leading or trailing white space; ends with ".gguf"
// (case-sensitive) or, at least 15 bytes long, begins with "Inkling-2-Mini-"; every byte is an
// ASCII letter or digit, a space, "-", "." or "_".
bool validate_model_id(std::string_view text);

}  // namespace vellumo::core

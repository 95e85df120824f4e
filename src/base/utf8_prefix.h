#pragma once
// Cutting UTF-8 text after a number of characters rather than bytes.
#include <cstddef>
#include <string_view>

namespace vellumo {

// The first `count` characters (code points) of the well-formed UTF-8 `text`; `text` itself
// when it has no more than that. Pure; thread-safe.
std::string_view first_utf8_chars(std::string_view text, std::size_t count);

}  // namespace vellumo

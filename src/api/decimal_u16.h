#pragma once
// Reading a 16-bit count that a client or an engine wrote as decimal text.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumo::api {

// The number 0..65535 written in `text` as decimal digits with an optional leading "+"
// (leading zeros allowed). None for an empty text, a lone sign, a "-", any other character
// (white space included) and a value above 65535. Pure.
std::optional<std::uint16_t> parse_u16_decimal(std::string_view text);

}  // namespace vellumo::api

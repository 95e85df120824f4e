#pragma once
// 32-byte values written as 64 hexadecimal digits: harness session identities, proofs,
// credentials.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumo::agents {

using Bytes32 = std::array<std::uint8_t, 32>;

// The 32 bytes that `text` writes when it is exactly 64 characters, each 0-9 or a-f; each pair
// of characters, left to right, is one byte, the first character its high half. Upper-case
// letters are refused. None otherwise.
std::optional<Bytes32> parse_hex32(std::string_view text);

// The same decoding with upper-case letters A-F accepted as well.
std::optional<Bytes32> parse_hex32_any_case(std::string_view text);

}  // namespace vellumo::agents

#pragma once
// Base64 with the standard alphabet and padding (RFC 4648, section 4).
#include <optional>
#include <string>
#include <string_view>

namespace vellumo {

// `bytes` (any bytes) as padded base64 text. Pure; any thread.
std::string base64_encode(std::string_view bytes);

// The bytes of padded base64 `text`; none for a length that is not a multiple of four, a byte
// outside the alphabet, or misplaced padding. Pure; any thread.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vellumo

/*
 * Converts between bytes and text in groups: three bytes are packed into a 24-bit number, high
 * byte first, and read out as four 6-bit digits, or the other way round.
 */
#include "base/base64.h"

#include <algorithm>
#include <cstdint>

namespace vellumo {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one base64 digit, or none.
std::optional<std::uint32_t> digit_value(char c) {
  const auto at = kAlphabet.find(c);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(at);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // The cast to an unsigned byte keeps a char above 0x7F from sign-extending over the bytes
      // already packed.
      group = (group << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes need n + 1 digits: the single byte "A" (0x41) gives "QQ", then two padding signs.
      out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group, so an earlier '=' reaches digit_value() and is
    // refused.
    const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') {
      return std::nullopt;
    }
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      auto value = k < 4 - padding ? digit_value(text[i + k]) : std::optional<std::uint32_t>(0);
      if (!value) {
        return std::nullopt;
      }
      group = (group << 6) | *value;
    }
    for (std::size_t k = 0; k < 3 - padding; ++k) {
      // Leftover low bits are dropped without a check: "QQ==" and "QR==" both decode to "A".
      out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
    }
  }
  return out;
}

}  // namespace vellumo

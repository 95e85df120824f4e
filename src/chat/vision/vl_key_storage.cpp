#include "chat/vision/vl_key_storage.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/app_paths.h"
#include "platform/secret_protection.h"

namespace vellumo::gateway {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

// The value of one base64 digit, or none.
std::optional<std::uint32_t> digit_value(char c) {
  const auto at = kAlphabet.find(c);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(at);
}

// Strict decoding of padded base64; none for anything else.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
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
      out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
    }
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> vl_key_dir() {
  auto dir = core::app_data_dir_or_temp();
  if (!dir) {
    return dir;
  }
  return *dir / "keys";
}

Result<std::string> protect_vl_key(std::string_view plain_key) {
  if (plain_key.empty()) {
    return std::string();
  }
  auto dir = vl_key_dir();
  if (!dir) {
    return fail(dir.error());
  }
  auto sealed = platform::protect_secret(plain_key, *dir);
  if (!sealed) {
    return fail(sealed.error());
  }
  return std::string(kProtectedKeyPrefix) + base64_encode(*sealed);
}

std::string unprotect_vl_key(std::string_view stored) {
  if (!stored.starts_with(kProtectedKeyPrefix)) {
    return std::string(stored);
  }
  auto sealed = base64_decode(stored.substr(kProtectedKeyPrefix.size()));
  auto dir = vl_key_dir();
  if (!sealed || !dir) {
    return {};
  }
  auto plain = platform::unprotect_secret(*sealed, *dir);
  return plain ? std::move(*plain) : std::string();
}

}  // namespace vellumo::gateway

#pragma once
// Stored API keys never go back to the window: commands answer a mask in their place, and a
// save that receives the mask keeps the key already stored.
#include <string>
#include <string_view>
#include <utility>

namespace vellumo::core {

inline constexpr std::string_view kSecretMask = "********";

// What the window is shown for `key`: the mask, or empty when no key is set.
inline std::string masked_secret(std::string_view key) {
  return key.empty() ? std::string() : std::string(kSecretMask);
}

// The key to store when the window sent `sent`: `stored` when `sent` is the mask, else `sent`.
inline std::string secret_to_store(std::string sent, std::string_view stored) {
  return sent == kSecretMask ? std::string(stored) : std::move(sent);
}

}  // namespace vellumo::core

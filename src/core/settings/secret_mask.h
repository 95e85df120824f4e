#pragma once
// Stored API keys never go back to the window: commands answer a mask in their place, and a
// save or probe that receives the mask means the key already stored, but only for the endpoint
// that key was stored with: a stored key never follows a new endpoint.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vellumo::core {

inline constexpr std::string_view kSecretMask = "********";

// The refusal of a save that sends the mask together with another endpoint.
inline constexpr std::string_view kKeyNeededForNewEndpoint =
    "Enter the API key again: the saved key belongs to another endpoint";

// What the window is shown for `key`: the mask, or empty when no key is set.
inline std::string masked_secret(std::string_view key) {
  return key.empty() ? std::string() : std::string(kSecretMask);
}

// The key the window means by `sent` for an endpoint: `stored` when `sent` is the mask and
// `same_endpoint` says the endpoint is the one `stored` belongs to; none when the mask comes
// with another endpoint; otherwise `sent` itself.
inline std::optional<std::string> key_meant(std::string sent, std::string_view stored,
                                            bool same_endpoint) {
  if (sent != kSecretMask) {
    return sent;
  }
  return same_endpoint ? std::optional<std::string>(stored) : std::nullopt;
}

}  // namespace vellumo::core

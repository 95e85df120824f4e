#pragma once
// How the Vision API key is kept in vl-settings.json: protected for this user on this machine
// (platform::protect_secret), then base64 under a prefix that tells it apart from a plain key
// written by an older version.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::chat {

// Marks a stored key as protected; a stored key without it is a plain key of an older file.
inline constexpr std::string_view kProtectedKeyPrefix = "vellumo-protected:v1:";

// The folder of the POSIX protection key: "keys" in the application data folder (or in its
// private temporary stand-in without a data folder). Created 0700 by the protection itself.
Result<std::filesystem::path> vl_key_dir();

// The text to store for `plain_key`: empty for an empty key, else the prefixed protected form.
// Error: the protection's text (never containing the key).
Result<std::string> protect_vl_key(std::string_view plain_key);

// The plain key from a stored text: a protected key is unprotected, a plain key is taken as it
// is. A protected key that cannot be unprotected (another user's or machine's, damaged) gives
// the empty key, so the user is asked for it again rather than sending garbage.
std::string unprotect_vl_key(std::string_view stored);

}  // namespace vellumo::chat

#pragma once
// Protection of small secrets (API keys) for storage in settings files, readable only by this
// user on this machine. Windows: CryptProtectData. POSIX: libsodium secretbox under a random
// 32-byte key kept in "secret.key" (0600) inside `key_dir`, a folder only this user may enter.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellumo::platform {

// Returns the protected form of `plain` (binary; callers encode it for text files).
// `key_dir` is used on POSIX only (created 0700 when missing).
std::expected<std::string, std::string> protect_secret(std::string_view plain,
                                                       const std::filesystem::path& key_dir);

// Reverses protect_secret. Fails for data not protected by this user, or when the key file
// is not a regular 0600 file owned by this user.
std::expected<std::string, std::string> unprotect_secret(std::string_view protected_bytes,
                                                         const std::filesystem::path& key_dir);

}  // namespace vellumo::platform

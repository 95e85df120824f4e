/*
 * Supplies the HMAC key for the conversation keys from a small file, creating it on first use.
 * load_or_create_session_secret decides between reading and creating, and read_session_secret does
 * the validation on both paths that find an existing file.
 */
#include "engine/kv_cache/session_snapshot_secret.h"

#include <array>
#include <fstream>
#include <system_error>

#include "base/hashing.h"
#include "platform/files/new_file.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSecretBytes = 32;

}  // namespace

std::optional<std::string> read_session_secret(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status) || fs::file_size(path, error) != kSecretBytes ||
      error) {
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  // One byte longer than the secret, so a file that grew after the size check reads as 33 bytes
  // and is refused.
  std::string bytes(kSecretBytes + 1, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.gcount() != static_cast<std::streamsize>(kSecretBytes)) {
    return std::nullopt;
  }
  bytes.resize(kSecretBytes);
  return bytes;
}

std::optional<std::string> load_or_create_session_secret(const fs::path& directory) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    return std::nullopt;
  }
  // The folder holds the conversation keys' secret: only its owner may enter it.
  fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, error);
  const fs::path path = directory / ".session-cache-secret";
  // Anything whose metadata can be read counts as the secret, valid or not.
  const auto type = fs::symlink_status(path, error).type();
  // When the status cannot be read the type is none; creation is then tried, and create_new_file
  // reports whether the name is taken.
  if (type != fs::file_type::not_found && type != fs::file_type::none) {
    return read_session_secret(path);
  }
  std::array<std::uint8_t, kSecretBytes> fresh{};
  if (!random_bytes(fresh)) {
    return std::nullopt;
  }
  const std::string bytes(fresh.begin(), fresh.end());
  if (auto created = platform::create_new_file(path, bytes); !created) {
    // Only a name already taken at the create step means another caller won; a write or flush
    // failure gives no secret, even though the bytes are in memory.
    if (created.error().step == platform::NewFileStep::create && created.error().already_exists) {
      return read_session_secret(path);  // another caller was faster
    }
    return std::nullopt;
  }
  return bytes;
}

}  // namespace vellumo::engine

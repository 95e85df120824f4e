/*
 * Converts the key between its plain form and its stored text, each direction undoing the other's
 * steps in reverse order. Protecting reports its failures, while unprotecting turns them into an
 * empty string.
 */
#include "chat/vision/vl_key_storage.h"

#include "base/base64.h"
#include "core/settings/app_paths.h"
#include "platform/files/secret_protection.h"

namespace vellumo::chat {

Result<std::filesystem::path> vl_key_dir() {
  auto dir = core::app_data_dir_or_temp();
  if (!dir) {
    return dir;
  }
  return *dir / "keys";
}

Result<std::string> protect_vl_key(std::string_view plain_key) {
  // Clearing the key thus needs no key folder, and the empty text reads back as an empty key
  // because it lacks the prefix.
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

}  // namespace vellumo::chat

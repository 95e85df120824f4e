// Secret protection on POSIX: libsodium secretbox (XSalsa20-Poly1305) under a random key kept
// in "<key_dir>/secret.key". The protected form is nonce || ciphertext-with-tag.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/files/secret_protection.h"
#include "platform/process/fd_posix.h"

namespace vellumo::platform {

namespace {

namespace fs = std::filesystem;
using posix::UniqueFd;

constexpr const char* key_file_name = "secret.key";

// A secretbox key, wiped from memory when dropped.
struct SecretKey {
  // Copying is deleted so that the key exists in one place, the one the destructor wipes. It is
  // passed around by unique_ptr for the same reason.
  std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};
using KeyResult = std::expected<std::unique_ptr<SecretKey>, std::string>;

std::expected<void, std::string> start_sodium() {
  // The static makes sodium_init run once, even with several threads calling. It returns 0 on
  // success and 1 when already initialized, so only a negative result is a failure.
  static const int started = sodium_init();
  if (started < 0) {
    return std::unexpected(std::string("Cannot start libsodium"));
  }
  return {};
}

// Checks that the open key file is a regular file of this user that nobody else may read.
std::expected<void, std::string> check_key_file(int fd, const fs::path& file) {
  struct stat info {};
  // The open descriptor is examined, not the path, so the answers hold for the very file that
  // read_key goes on to read.
  if (::fstat(fd, &info) != 0) {
    return std::unexpected(posix::errno_failure("Cannot inspect " + file.string()));
  }
  const std::string refusing = "Refusing key file " + file.string() + ": ";
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(refusing + "not a regular file");
  }
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(refusing + "owned by another user");
  }
  // Any permission bit for group or others is refused: 0640 & 077 is 040, while 0600 and 0400 give
  // 0.
  if ((info.st_mode & 077) != 0) {
    return std::unexpected(refusing + "other users have access to it");
  }
  if (info.st_size != crypto_secretbox_KEYBYTES) {
    return std::unexpected(refusing + "it does not hold a key");
  }
  return {};
}

// Reads the key; a null key when the file does not exist.
KeyResult read_key(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // A missing file is a successful result holding null, distinct from an error, so that load_key
  // can decide whether to create a key. The errno tests must directly follow the open.
  if (!fd.valid() && errno == ENOENT) {
    return nullptr;
  }
  // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a symbolic link.
  if (!fd.valid() && errno == ELOOP) {
    return std::unexpected("Refusing key file " + file.string() + ": it is a symbolic link");
  }
  if (!fd.valid()) {
    return std::unexpected(posix::errno_failure("Cannot open key file " + file.string()));
  }
  if (auto checked = check_key_file(fd.get(), file); !checked) {
    return std::unexpected(checked.error());
  }
  auto key = std::make_unique<SecretKey>();
  if (::read(fd.get(), key->bytes.data(), key->bytes.size()) !=
      static_cast<ssize_t>(key->bytes.size())) {
    return std::unexpected("Cannot read key file " + file.string());
  }
  return key;
}

// Creates the key file exclusively (0600) with a new random key. When another process
// created it first, its key is read instead (null if it vanished again).
KeyResult create_key(const fs::path& file) {
  // O_EXCL lets exactly one of several processes starting together create the file; the others get
  // EEXIST and use the winner's key.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid() && errno == EEXIST) {
    return read_key(file);
  }
  if (!fd.valid()) {
    return std::unexpected(posix::errno_failure("Cannot create key file " + file.string()));
  }
  auto key = std::make_unique<SecretKey>();
  randombytes_buf(key->bytes.data(), key->bytes.size());
  const std::string_view bytes(reinterpret_cast<const char*>(key->bytes.data()), key->bytes.size());
  auto written = posix::write_all(fd.get(), bytes);
  // `written` keeps the first failure of write, fsync and close, as each step runs only if the
  // previous one succeeded. The key is returned only after all three, so no secret is sealed under
  // a key that failed to reach the disk.
  if (written && ::fsync(fd.get()) != 0) {
    written = posix::errno_reason();
  }
  if (written) {
    written = posix::close_checked(fd);
  }
  // The incomplete file is removed; left behind, it would be found by later calls and refused for
  // its size instead of being created anew.
  if (!written) {
    ::unlink(file.c_str());
    return std::unexpected("Cannot write key file " + file.string() + ": " + written.error());
  }
  return key;
}

// The key of `key_dir`, created when `create` and missing, together with the folder (0700)
// and any missing parent folder.
KeyResult load_key(const fs::path& key_dir, bool create) {
  if (auto started = start_sodium(); !started) {
    return std::unexpected(started.error());
  }
  if (create) {
    std::error_code ec;
    fs::create_directories(key_dir.parent_path(), ec);
    if (::mkdir(key_dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(posix::errno_failure("Cannot create " + key_dir.string()));
    }
  }
  const fs::path file = key_dir / key_file_name;
  auto key = read_key(file);
  // `key` has three states: an error, null for no file, or a key. Only null leads to creation; an
  // unreadable or refused file stays an error and is never replaced, since secrets sealed under it
  // would be lost.
  if (key && !*key && create) {
    key = create_key(file);
  }
  // Null remains when creation was not asked for, or when the file vanished between create_key's
  // failed open and its read.
  if (key && !*key) {
    return std::unexpected("No key file at " + file.string());
  }
  return key;
}

}  // namespace

std::expected<std::string, std::string> protect_secret(std::string_view plain,
                                                       const fs::path& key_dir) {
  auto key = load_key(key_dir, true);
  if (!key) {
    return std::unexpected(key.error());
  }
  // With the 24-byte nonce and 16-byte tag, a 5-byte secret becomes 45 bytes: nonce at 0, tag and
  // ciphertext from 24.
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  // A fresh nonce for each call is required, as secretbox loses its secrecy when a nonce repeats
  // under one key. It need not be secret and is stored in front.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        (*key)->bytes.data());
  return sealed;
}

std::expected<std::string, std::string> unprotect_secret(std::string_view protected_bytes,
                                                         const fs::path& key_dir) {
  constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  // This also keeps the subtraction below from wrapping around. Exactly `overhead` bytes is valid:
  // it is an empty secret.
  if (protected_bytes.size() < overhead) {
    return std::unexpected(std::string("Cannot unprotect the secret: the data is too short"));
  }
  // No key is created here, because a new one could not open data sealed under another.
  auto key = load_key(key_dir, false);
  if (!key) {
    return std::unexpected(key.error());
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(protected_bytes.data());
  std::string plain(protected_bytes.size() - overhead, '\0');
  // The length passed includes the tag, so only the nonce is subtracted. The tag is verified
  // before decryption, so altered data or a different key ends in the error.
  if (crypto_secretbox_open_easy(
          reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
          protected_bytes.size() - crypto_secretbox_NONCEBYTES, nonce, (*key)->bytes.data()) != 0) {
    return std::unexpected(
        std::string("Cannot unprotect the secret: it was not protected by this user's key"));
  }
  return plain;
}

}  // namespace vellumo::platform

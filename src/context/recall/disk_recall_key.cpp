/*
 * Maps a conversation key to its file path by checking the key, lowering its letters and hashing
 * it behind a fixed prefix. The file is named after the digest, so the key itself does not appear
 * in the path.
 */
#include "context/recall/disk_recall_key.h"

#include <algorithm>

#include "base/hashing.h"

namespace vellumo::context {

namespace {
constexpr std::size_t key_length = 64;
// Part of each file name's hash: changing it would leave existing files unreachable by their keys.
constexpr std::string_view key_salt = "vellumo-disk-recall-v1:";

char to_small(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

Result<std::string> disk_recall_key_digest(std::string_view key) {
  const bool hex = key.size() == key_length &&
                   key.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  // The length test in `hex` runs first, so front() never sees an empty key. A key of 64 times the
  // same character is refused.
  if (!hex || key.find_first_not_of(key.front()) == std::string_view::npos) {
    return fail("Disk recall requires a unique random 64-hex-character conversation key");
  }
  std::string salted(key_salt);
  // Lowering before hashing lets both spellings of a key, upper and lower case, reach the same
  // file.
  std::transform(key.begin(), key.end(), std::back_inserter(salted), to_small);
  return sha256_hex(salted);
}

Result<std::filesystem::path> disk_recall_file_path(const std::filesystem::path& recall_dir,
                                                    std::string_view key) {
  auto digest = disk_recall_key_digest(key);
  if (!digest) {
    return fail(digest.error());
  }
  return recall_dir / (*digest + ".json");
}

}  // namespace vellumo::context

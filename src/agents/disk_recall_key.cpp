/*
 * Turns a conversation key into a digest: the key is checked, put in lower case behind a fixed
 * prefix and hashed with SHA-256.
 */
#include "agents/disk_recall_key.h"

#include <algorithm>

#include "agents/hex32_bytes.h"
#include "base/hashing.h"
#include "core/ascii_case.h"

namespace vellumo::agents {

namespace {
constexpr std::string_view kDigestPrefix = "vellumo-disk-recall-v1:";

bool is_one_repeated_character(std::string_view text) {
  return std::ranges::all_of(text, [&](char c) { return c == text.front(); });
}
}  // namespace

Result<std::string> disk_recall_key_digest(std::string_view key) {
  // Sixty-four zeros decode as hex but are still refused, by the second test.
  if (!parse_hex32_any_case(key) || is_one_repeated_character(key)) {
    return fail("Disk recall requires a unique random 64-hex-character conversation key");
  }
  // The prefix goes in first and the lower-cased key is appended to it.
  std::string input(kDigestPrefix);
  std::ranges::transform(key, std::back_inserter(input), core::ascii_lower);
  return sha256_hex(input);
}

}  // namespace vellumo::agents

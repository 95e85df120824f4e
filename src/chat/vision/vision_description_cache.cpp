/*
 * Keeps image descriptions in a mutex-guarded deque that is searched from the oldest entry to the
 * newest and trimmed at the old end. Its keys are digests computed beforehand, so the cache itself
 * never handles the fields behind them. Lookups return copies, which stay valid after their entry
 * is dropped.
 */
#include "chat/vision/vision_description_cache.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/hashing.h"

namespace vellumo::chat {

namespace {

// `field` as its length (unsigned 64-bit, little-endian) and then its bytes.
void add_length_prefixed(Sha256Stream& digest, std::string_view field) {
  // The length marks where each field ends: without it, "ab" then "c" would feed the same bytes as
  // "a" then "bc" and share a key. A length of 300 (0x012C) is written as 0x2C, 0x01 and six zero
  // bytes.
  std::array<char, 8> length{};
  std::uint64_t size = field.size();
  for (char& byte : length) {
    byte = static_cast<char>(size & 0xFFu);
    size >>= 8;
  }
  digest.update(std::string_view(length.data(), length.size()));
  digest.update(field);
}

}  // namespace

std::string vision_description_cache_key(std::string_view recall_scope,
                                         std::string_view vision_url, std::string_view model,
                                         std::string_view api_key, std::string_view image_key) {
  Sha256Stream digest;
  for (const std::string_view field : {recall_scope, vision_url, model, api_key, image_key}) {
    add_length_prefixed(digest, field);
  }
  return to_hex(digest.finish());
}

VisionDescriptionCache::VisionDescriptionCache()
    : entries_("Vision description cache lock failed") {}

std::optional<std::string> VisionDescriptionCache::find(std::string_view cache_key) {
  auto found = entries_.with([&](std::deque<Entry>& entries) -> std::optional<std::string> {
    for (const Entry& entry : entries) {
      if (entry.cache_key == cache_key) {
        return entry.description;
      }
    }
    return std::nullopt;
  });
  // The outer result tells whether the lock worked, the inner one whether the key was found; a
  // failure of either reads as a miss.
  return found ? std::move(*found) : std::nullopt;
}

void VisionDescriptionCache::insert(std::string cache_key, std::string description) {
  // A poisoned cache stores nothing; the failure needs no answer.
  (void)entries_.with([&](std::deque<Entry>& entries) {
    // At 64 entries the front one goes first, so the size stays at 64. A lookup does not renew an
    // entry's place.
    if (entries.size() >= kVisionDescriptionCacheEntries) {
      entries.pop_front();
    }
    entries.push_back(Entry{std::move(cache_key), std::move(description)});
  });
}

VisionDescriptionCache& process_vision_description_cache() {
  static VisionDescriptionCache cache;
  return cache;
}

}  // namespace vellumo::chat

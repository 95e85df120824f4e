#pragma once
// The descriptions the Vision Provider gave for images of recall-scoped requests, kept in
// memory for the life of the process so that a repeated request does not pay for describing
// the same image again. Never written to disk.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"

namespace vellumo::chat {

// The most descriptions the cache keeps; the oldest goes first.
inline constexpr std::size_t kVisionDescriptionCacheEntries = 64;

// The cache key of one image: the SHA-256, as 64 lower-case hex digits, of the five fields in
// this order, each written as its length in bytes (unsigned 64-bit, little-endian) followed by
// its bytes. The API key enters only this digest, so the cache never holds it. Pure.
std::string vision_description_cache_key(std::string_view recall_scope,
                                         std::string_view vision_url, std::string_view model,
                                         std::string_view api_key, std::string_view image_key);

// Insertion-ordered entries behind their own mutex, held for one scan or one insertion. A
// poisoned mutex turns the cache off: every lookup misses and nothing is stored any more.
// Thread-safe.
class VisionDescriptionCache {
 public:
  VisionDescriptionCache();
  VisionDescriptionCache(const VisionDescriptionCache&) = delete;
  VisionDescriptionCache& operator=(const VisionDescriptionCache&) = delete;

  // The description stored under `cache_key`, or none.
  std::optional<std::string> find(std::string_view cache_key);
  // Appends the entry, first dropping the oldest when kVisionDescriptionCacheEntries are held.
  // An entry already stored under the same key stays; lookups find the older one.
  void insert(std::string cache_key, std::string description);

  void poison_for_testing() { entries_.poison_for_testing(); }

 private:
  struct Entry {
    std::string cache_key;
    std::string description;
  };
  Guarded<std::deque<Entry>> entries_;
};

// The one cache of the process, shared by every request; empty at start.
VisionDescriptionCache& process_vision_description_cache();

}  // namespace vellumo::chat

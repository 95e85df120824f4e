// The process-wide cache of Vision Provider descriptions: its key digest, its lookups and its
// oldest-first eviction.
#include "chat/vision/vision_description_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::chat {
namespace {

// Computed independently with Python:
//   sha256(b"".join(struct.pack("<Q", len(f)) + f for f in fields)).hexdigest()
TEST(VisionDescriptionCacheKeyTest, DigestsTheLengthPrefixedFieldsInOrder) {
  const std::string image_key(64, 'a');
  std::string ab;
  for (int i = 0; i < 32; ++i) {
    ab += "ab";
  }
  EXPECT_EQ(vision_description_cache_key("scope-a", "http://127.0.0.1:9/v1/chat/completions",
                                         "vl-model", "sk-key", ab),
            "1daa352d50c95420fe026634a1b29f4e1b0068cc6537d703ea457e3c9f9c4a76");
  // The length prefixes keep a boundary shift between fields from giving the same key.
  EXPECT_NE(vision_description_cache_key("scope-a", "u", "m", "k", image_key),
            vision_description_cache_key("scope-", "au", "m", "k", image_key));
}

TEST(VisionDescriptionCacheTest, FindsWhatWasStoredAndEvictsTheOldestWhenFull) {
  VisionDescriptionCache cache;
  EXPECT_EQ(cache.find("key-0"), std::nullopt);
  for (std::size_t i = 0; i <= kVisionDescriptionCacheEntries; ++i) {
    cache.insert("key-" + std::to_string(i), "description " + std::to_string(i));
  }
  EXPECT_EQ(cache.find("key-0"), std::nullopt) << "the 65th entry evicts the first";
  EXPECT_EQ(cache.find("key-1"), "description 1");
  EXPECT_EQ(cache.find("key-64"), "description 64");
}

TEST(VisionDescriptionCacheTest, APoisonedCacheMissesAndStoresNothing) {
  VisionDescriptionCache cache;
  cache.insert("key", "description");
  cache.poison_for_testing();
  EXPECT_EQ(cache.find("key"), std::nullopt);
  cache.insert("other", "description");
  EXPECT_EQ(cache.find("other"), std::nullopt);
}

}  // namespace
}  // namespace vellumo::chat

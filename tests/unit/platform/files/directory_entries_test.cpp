// A folder's entries as the listing gives them: kinds, sizes, the early stop and the errors.
#include "platform/files/directory_entries.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::write_text;

class DirectoryEntriesTest : public vellumo::testing::TempAppDataTest {
 protected:
  // Names the path without creating it; each test makes the folder itself before it lists.
  fs::path folder() const { return root() / "listed"; }

  // Every entry of folder() by name: its kind and size, each path checked on the way.
  std::map<std::string, std::pair<EntryKind, std::uint64_t>> listing() const {
    std::map<std::string, std::pair<EntryKind, std::uint64_t>> entries;
    const auto listed = for_each_directory_entry(folder(), [&](const DirectoryEntry& entry) {
      EXPECT_EQ(entry.path.parent_path(), folder());
      entries[entry.path.filename().string()] = {entry.kind, entry.size};
      return ListingStep::next;
    });
    // An ASSERT would not compile here, since it returns no value from a function that must return
    // the map.
    EXPECT_TRUE(listed) << listed.error();
    return entries;
  }
};

TEST_F(DirectoryEntriesTest, FilesCarryTheirListedSizeAndFoldersNone) {
  write_text(folder() / "empty.gguf", "");
  write_text(folder() / "small.txt", "12345");
  // "deeper" is absent from the expected map, so the listing must stay at one level and not
  // descend.
  fs::create_directories(folder() / "sub" / "deeper");
  // 5 << 30 is 5368709120, above the 32-bit limit of 4294967296; a size cut to 32 bits would come
  // back as 1073741824.
  std::filesystem::resize_file(folder() / "empty.gguf", std::uint64_t{5} << 30);  // sparse

  const auto entries = listing();

  const std::map<std::string, std::pair<EntryKind, std::uint64_t>> expected = {
      {"empty.gguf", {EntryKind::file, std::uint64_t{5} << 30}},
      {"small.txt", {EntryKind::file, 5}},
      {"sub", {EntryKind::directory, 0}}};
  EXPECT_EQ(entries, expected);
}

TEST_F(DirectoryEntriesTest, AnEmptyFolderListsNothing) {
  fs::create_directories(folder());
  EXPECT_TRUE(listing().empty());
}

TEST_F(DirectoryEntriesTest, StopEndsTheListingAtThatEntry) {
  for (const char* name : {"a", "b", "c", "d"}) write_text(folder() / name, "x");
  int visited = 0;

  const auto listed = for_each_directory_entry(folder(), [&](const DirectoryEntry&) {
    // The first entry makes the count 1 and goes on, the second makes it 2 and stops. If the stop
    // were ignored, the count would reach 4. The names are not checked, because directory order is
    // not fixed.
    return ++visited == 2 ? ListingStep::stop : ListingStep::next;
  });

  // A stop asked for by the callback is a success, not an error.
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(visited, 2);
}

TEST_F(DirectoryEntriesTest, AMissingFolderOrAFileIsAnErrorNamingIt) {
  write_text(root() / "plain.txt", "x");
  for (const fs::path& path : {root() / "missing", root() / "plain.txt"}) {
    const auto listed =
        for_each_directory_entry(path, [](const DirectoryEntry&) { return ListingStep::next; });
    // A path that does not exist and a path that is a plain file must both fail, rather than pass
    // as an empty listing.
    ASSERT_FALSE(listed) << path;
    EXPECT_TRUE(listed.error().starts_with("Cannot list ")) << listed.error();
    EXPECT_NE(listed.error().find(path.filename().string()), std::string::npos) << listed.error();
  }
}

}  // namespace
}  // namespace vellumo::platform

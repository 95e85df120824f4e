// Links and special files in a POSIX listing: never followed, kinds of their own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "platform/files/directory_entries.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;

class DirectoryEntriesPosixTest : public vellumo::testing::TempAppDataTest {};

TEST_F(DirectoryEntriesPosixTest, LinksToFoldersAndFilesAreLinksAndAPipeIsOther) {
  const fs::path folder = root() / "listed";
  // This write comes first because no other line here creates the folder, which the links and the
  // pipe need.
  vellumo::testing::write_text(folder / "model.gguf", "GGUF");
  // The link points back at its own parent, so a listing that followed it would report a
  // directory.
  fs::create_directory_symlink(folder, folder / "loop");
  fs::create_symlink(folder / "model.gguf", folder / "alias.gguf");
  // The target never exists, so this kind can come only from the link itself.
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  std::map<std::string, EntryKind> kinds;

  const auto listed = for_each_directory_entry(folder, [&](const DirectoryEntry& entry) {
    kinds[entry.path.filename().string()] = entry.kind;
    // "GGUF" is four bytes. alias.gguf must still report 0, although the file it points to holds
    // four.
    EXPECT_EQ(entry.size, entry.kind == EntryKind::file ? 4u : 0u) << entry.path;
    return ListingStep::next;
  });

  ASSERT_TRUE(listed) << listed.error();
  const std::map<std::string, EntryKind> expected = {{"model.gguf", EntryKind::file},
                                                     {"loop", EntryKind::link},
                                                     {"alias.gguf", EntryKind::link},
                                                     {"dangling", EntryKind::link},
                                                     {"pipe", EntryKind::other}};
  // Comparing whole maps also catches a missing or an extra entry, whatever order the listing came
  // in.
  EXPECT_EQ(kinds, expected);
}

}  // namespace
}  // namespace vellumo::platform

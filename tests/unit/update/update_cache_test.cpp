// The update cache on disk: its folder, its file names and its writes.
#include "update/update_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files/known_folders.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::update {
namespace {

using testing::read_text;
using testing::write_text;

// One raw version and the text expected from it as part of a file name. The expected text has at
// most 64 characters.
struct SafeVersionCase {
  std::string version;
  std::string safe;
};

class FileSafeVersionTest : public ::testing::TestWithParam<SafeVersionCase> {};

TEST_P(FileSafeVersionTest, KeepsTheSafeCharactersUpTo64) {
  EXPECT_EQ(file_safe_version(GetParam().version), GetParam().safe);
}

// Characters outside the kept set are dropped, not replaced: both backslashes vanish from the
// "..\..\x" case while its dots stay, giving "....x", and the two bytes of the accented letter go
// too. The limit counts kept characters, not characters read, so 70 pluses followed by 70 b's
// still yield 64 b's. When nothing is left, the result is "unknown".
INSTANTIATE_TEST_SUITE_P(
    Versions, FileSafeVersionTest,
    ::testing::Values(SafeVersionCase{"1.2.3-beta+build/5", "1.2.3-betabuild5"},
                      SafeVersionCase{"0.7.35", "0.7.35"}, SafeVersionCase{"a_b-C.9", "a_b-C.9"},
                      SafeVersionCase{"+/ \\:*?", "unknown"}, SafeVersionCase{"", "unknown"},
                      SafeVersionCase{"..\\..\\x", "....x"},
                      SafeVersionCase{"v\xC3\xA9rsion", "vrsion"},
                      SafeVersionCase{std::string(100, 'a'), std::string(64, 'a')},
                      SafeVersionCase{std::string(70, '+') + std::string(70, 'b'),
                                      std::string(64, 'b')}));

class UpdateCacheTest : public testing::TempAppDataTest {
 protected:
  std::filesystem::path cache_dir() const {
    return local_app_data() / "Vellumo" / "updates" / "cache";
  }
  // Must build the same name as the cache write does, process id included. If the two drifted
  // apart, the checks that this file is gone would pass without testing anything.
  std::filesystem::path temporary_file(const std::string& version) const {
    return cache_dir() /
           ("Vellumo-" + version + "-" + std::to_string(platform::process_id()) + ".tmp");
  }
};

TEST_F(UpdateCacheTest, TheCacheFileIsUnderLocalAppDataByItsFileSafeVersion) {
  const auto path = update_cache_file_path("1.2.3-beta+build/5");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, cache_dir() / "Vellumo-1.2.3-betabuild5.update");
}

TEST_F(UpdateCacheTest, AnEmptyLocalAppDataPutsItInThePrivateTemporaryFolder) {
  // The variable is set but empty, which covers empty text and not a missing variable.
  testing::ScopedEnv empty("LOCALAPPDATA", "");
  const auto path = update_cache_file_path("0.7.35");
  ASSERT_TRUE(path) << path.error();
  const auto temp = platform::private_temp_dir();
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(*path, *temp / "Vellumo" / "updates" / "cache" / "Vellumo-0.7.35.update");
  // The local `temp` hides the fixture's method of that name, hence `this->`. The check ties the
  // fallback folder to the test's own temporary folder.
  EXPECT_TRUE(path->string().starts_with(this->temp().string()));
}

TEST_F(UpdateCacheTest, AWriteReplacesTheVersionsFileAndLeavesNothingElse) {
  write_text(cache_dir() / "Vellumo-0.7.30.update", "older release");
  const auto first = write_cached_installer("0.7.35", "first");
  ASSERT_TRUE(first) << first.error();
  // The length is given because the bytes hold a NUL: 6 + 1 + 5 = 12. Without it the string would
  // end at "second", and a write that stops at a NUL would go unnoticed.
  const auto second = write_cached_installer("0.7.35", std::string("second\0bytes", 12));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, cache_dir() / "Vellumo-0.7.35.update");
  EXPECT_EQ(read_text(*second), std::string("second\0bytes", 12));
  const auto read = read_cached_installer("0.7.35", 100);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::string("second\0bytes", 12));
  // Counts every entry of the folder, so a temporary file left by either write would make it
  // three.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cache_dir())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);  // the older release's file stays
  EXPECT_EQ(read_text(cache_dir() / "Vellumo-0.7.30.update"), "older release");
}

// Both versions reduce to "1.0.0ab", so a hit in the cache does not tell which of them was
// written.
TEST_F(UpdateCacheTest, VersionsOfTheSameFileSafeTextShareOneFile) {
  ASSERT_TRUE(write_cached_installer("1.0.0+a/b", "one"));
  const auto read = read_cached_installer("1.0.0+ab", 100);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "one");
}

TEST_F(UpdateCacheTest, AReadBeyondItsLimitOrOfNoFileFails) {
  const auto missing = read_cached_installer("0.7.35", 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().ends_with("Vellumo-0.7.35.update is missing, unreadable or larger "
                                "than 100 bytes"))
      << missing.error();
  // The limit is inclusive: 101 bytes fail against a limit of 100 and pass against 101.
  ASSERT_TRUE(write_cached_installer("0.7.35", std::string(101, 'x')));
  EXPECT_FALSE(read_cached_installer("0.7.35", 100));
  EXPECT_TRUE(read_cached_installer("0.7.35", 101));
}

TEST_F(UpdateCacheTest, AFailedRenameRemovesTheTemporaryFile) {
  // A folder that is not empty cannot be replaced by a file.
  write_text(cache_dir() / "Vellumo-0.7.35.update" / "inside", "x");
  // The temporary file can still be written here, as only its final name is blocked. The failure
  // therefore comes from the move, after there is something to clean up.
  const auto written = write_cached_installer("0.7.35", "bytes");
  ASSERT_FALSE(written);
  const std::string target = (cache_dir() / "Vellumo-0.7.35.update").string();
  EXPECT_TRUE(
      written.error().starts_with("Cannot move cached update installer to " + target + ": "))
      << written.error();
  EXPECT_FALSE(std::filesystem::exists(temporary_file("0.7.35")));
}

TEST_F(UpdateCacheTest, AFolderThatCannotBeMadeIsNamed) {
  // A plain file takes the name of a parent folder, so creating the cache folder fails before any
  // installer byte is written.
  write_text(local_app_data() / "Vellumo" / "updates", "a file where the folder belongs");
  const auto written = write_cached_installer("0.7.35", "bytes");
  ASSERT_FALSE(written);
  EXPECT_TRUE(
      written.error().starts_with("Cannot create update cache " + cache_dir().string() + ": "))
      << written.error();
}

TEST_F(UpdateCacheTest, ALeftoverTemporaryFileOfThisProcessIdIsReplaced) {
  // Process ids are reused by the system, so a new run can meet a temporary file with exactly its
  // own name. The write has to overwrite it and still finish with the move.
  write_text(temporary_file("0.7.35"), "a crashed run's half write");
  ASSERT_TRUE(write_cached_installer("0.7.35", "bytes"));
  EXPECT_FALSE(std::filesystem::exists(temporary_file("0.7.35")));
  EXPECT_EQ(read_text(cache_dir() / "Vellumo-0.7.35.update"), "bytes");
}

}  // namespace
}  // namespace vellumo::update

// The download folder on POSIX: absolute is a path from "/", and ".." never.
#include "catalog/huggingface/hf_download_path.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::catalog {
namespace {

// Forty hex digits in mixed case. The stored folder takes the first twelve as they are,
// "0123456789AB", without changing their case.
const std::string kRevision = "0123456789ABCDEFabcdef0123456789abcdef01";

TEST(DownloadTargetPosix, JoinsFolderRepositoryRevisionAndSegments) {
  const auto target = validate_download_folder("/home/u/Downloads/Vellumo", "org/Model-GGUF",
                                               kRevision, "Q4_K_M/m-00001-of-00002.gguf");
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->string(),
            "/home/u/Downloads/Vellumo/org--Model-GGUF/0123456789AB/Q4_K_M/m-00001-of-00002.gguf");
  // The root, four folders of the base, the repository, the revision, the sub-folder and the file
  // make 9. A repository slash kept as a separator would make 10.
  EXPECT_EQ(std::distance(target->begin(), target->end()), 9);
  EXPECT_EQ(*target, *validate_download_folder("/home/u/Downloads/Vellumo", "org/Model-GGUF",
                                               kRevision, "Q4_K_M/m-00001-of-00002.gguf"));
}

TEST(DownloadTargetPosix, RefusesRelativeAndClimbingFolders) {
  // "~" is not expanded, and a Windows path has no leading "/" here, so both count as relative.
  for (const char* folder :
       {"models", "./models", "~/models", "/home/../etc", "/a/..", "", "C:\\Users\\u\\Downloads"}) {
    const auto target = validate_download_folder(folder, "o/n", kRevision, "m.gguf");
    ASSERT_FALSE(target) << folder;
    EXPECT_EQ(target.error(), "Choose an absolute download directory") << folder;
  }
  EXPECT_TRUE(validate_download_folder("/", "o/n", kRevision, "m.gguf"));
  // A name that merely begins with two dots is an ordinary folder; just a whole ".." segment
  // climbs.
  EXPECT_TRUE(validate_download_folder("/a/..b", "o/n", kRevision, "m.gguf"));
}

}  // namespace
}  // namespace vellumo::catalog

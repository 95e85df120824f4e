// The download folder on Windows: a drive or UNC share with a root, and ".." never.
#include "catalog/huggingface/hf_download_path.h"

#include <gtest/gtest.h>

#include <string>

#include "core/settings/path_text.h"

namespace vellumo::catalog {
namespace {

// Only the first twelve digits, "0123456789ab", show up in the folder name.
const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";

TEST(DownloadTargetWin32, AcceptsDriveAndShareFolders) {
  // The slash inside the repository's file path has to come out as a backslash, like the rest of
  // the target.
  const auto target = validate_download_folder("C:\\Users\\u\\Downloads\\Vellumo", "org/M",
                                               kRevision, "Q8_0/m.gguf");
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(core::path_to_utf8_lossy(*target),
            "C:\\Users\\u\\Downloads\\Vellumo\\org--M\\0123456789ab\\Q8_0\\m.gguf");
  // A share is a root by itself and needs no folder below it. Forward slashes are fine after a
  // drive.
  for (const char* folder : {"\\\\server\\share\\models", "\\\\server\\share", "D:/models"}) {
    const auto share = validate_download_folder(folder, "o/n", kRevision, "m.gguf");
    EXPECT_TRUE(share) << folder << ": " << share.error();
  }
}

TEST(DownloadTargetWin32, RefusesRelativeRootlessDrivelessAndClimbingFolders) {
  // "C:models" depends on the current folder of drive C, and "\models" on the current drive, so
  // neither names a fixed place. Climbing is refused with both kinds of slash.
  for (const char* folder :
       {"models", "C:models", "\\models", "/models", "C:\\models\\..\\windows", "C:/a/../b"}) {
    const auto target = validate_download_folder(folder, "o/n", kRevision, "m.gguf");
    ASSERT_FALSE(target) << folder;
    EXPECT_EQ(target.error(), "Choose an absolute download directory") << folder;
  }
}

}  // namespace
}  // namespace vellumo::catalog

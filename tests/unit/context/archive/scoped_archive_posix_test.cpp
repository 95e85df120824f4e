// What the scoped archive leaves on a POSIX disk: private folders and files, and no temporary
// file of a crashed write for ever.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json_write.h"
#include "context/archive/scoped_archive.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::context {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

class ScopedArchivePosix : public vellumo::testing::TempAppDataTest {
 protected:
  fs::path folder() const { return local_app_data() / "Vellumo" / "sliding-archive"; }

  Result<std::string> write(const fs::path& dir) const {
    const json request = {{"messages", json::array({{{"role", "user"}, {"content", "q"}},
                                                    {{"role", "assistant"}, {"content", "a"}}})}};
    ArchivedPlan plan;
    plan.archived = {{0, request["messages"][0]}, {1, request["messages"][1]}};
    return write_scoped_archive(dir, to_compact(request), plan, {}, "scope-a");
  }
};

TEST_F(ScopedArchivePosix, FoldersAndFilesArePrivate) {
  const auto id = write(folder());
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(mode_of(local_app_data() / "Vellumo"), 0700u);
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / (*id + ".json")), 0600u);
}

TEST_F(ScopedArchivePosix, StaleTemporaryFileOfACrashNeitherFailsTheWriteNorStays) {
  const auto id = write(root() / "probe");
  ASSERT_TRUE(id);
  // What a process killed inside write_file_durably leaves: its temporary file, partly written.
  const fs::path stale = folder() / (*id + ".json.0123456789abcdef.tmp");
  vellumo::testing::write_text(stale, "{\"after_tok");
  vellumo::testing::write_text(folder() / "notes.tmp", "kept");
  EXPECT_EQ(write(folder()), *id);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(folder() / "notes.tmp"));
}

}  // namespace
}  // namespace vellumo::context

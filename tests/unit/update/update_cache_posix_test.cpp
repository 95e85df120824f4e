// A cache write that the disk refuses midway: its temporary file does not stay behind.
#include "update/update_cache.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "platform/files/known_folders.h"
#include "support/temp_app_data.h"

namespace vellumo::update {
namespace {

// While it lives, a file of this process cannot grow beyond `bytes`: a longer write fails with
// EFBIG (SIGXFSZ ignored) after the first bytes went to disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
};

class UpdateCacheFaultTest : public testing::TempAppDataTest {};

TEST_F(UpdateCacheFaultTest, AFailedWriteRemovesItsTemporaryFile) {
  const std::filesystem::path cache = local_app_data() / "Vellumo" / "updates" / "cache";
  Result<std::filesystem::path> written = fail("not run");
  {
    FileSizeLimit limit(4096);
    written = write_cached_installer("0.7.35", std::string(1 << 20, 'x'));
  }
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Cannot write cached update installer: "))
      << written.error();
  EXPECT_FALSE(std::filesystem::exists(
      cache / ("Vellumo-0.7.35-" + std::to_string(platform::process_id()) + ".tmp")));
  EXPECT_FALSE(std::filesystem::exists(cache / "Vellumo-0.7.35.update"));
}

}  // namespace
}  // namespace vellumo::update

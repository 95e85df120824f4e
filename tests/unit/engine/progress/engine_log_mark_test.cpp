// The mark an archive continuation takes of the engine log before it starts.
#include "engine/progress/engine_log_mark.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/process/engine_log_path.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

// Checks that a mark is the log's length plus one, that it is stored before the continuation is
// built, and that an unreadable log gives the largest value. The flag selects between two log
// files.
class EngineLogMarkTest : public vellumo::testing::TempAppDataTest {};

TEST_F(EngineLogMarkTest, StoresTheLogLengthPlusOneThenContinues) {
  vellumo::testing::write_text(engine_log_path().value(), "12345");
  vellumo::testing::write_text(local_app_data() / "Vellumo" / "brambledex-managed.log", "12");
  auto mark = std::make_shared<std::atomic<std::uint64_t>>(0);

  // Five bytes give mark 6, and the continuation returns 6 * 10 = 60. Had it been built first, it
  // would have read the initial 0.
  auto start = mark_engine_log_and_continue(false, mark, [&mark] { return mark->load() * 10; });
  EXPECT_EQ(start(), 60u) << "the mark is stored before the continuation is built";
  EXPECT_EQ(mark->load(), 6u);

  // The other log holds two bytes, hence 3.
  EXPECT_EQ(engine_log_mark(true), 3u);
}

TEST_F(EngineLogMarkTest, UnreadableLogGivesTheLargestMark) {
  constexpr auto kLargest = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(engine_log_mark(false), kLargest) << "no log written yet";
  vellumo::testing::set_env("LOCALAPPDATA", "");
  EXPECT_EQ(engine_log_mark(true), kLargest);
}

}  // namespace
}  // namespace vellumo::engine

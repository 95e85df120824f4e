// The layout writer with real files in a temporary LOCALAPPDATA and a clock the tests move:
// which records reach window-layout.json, and when.
#include "core/window_layout/layout_save_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/json_write.h"
#include "platform/files/durable_file.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

// A window 1440 × 960 whose left edge is at `left`, on a 1920 × 1040 work area.
Layout place(std::int32_t left) {
  // Only the left and right edges depend on `left`, so place(100) and place(200) are equally large
  // and plausible but never equal. The members not named here keep the defaults of Layout.
  return Layout{.monitor = "Main",
                .work = {0, 0, 1920, 1040},
                .normal = {left, 40, left + 1440, 1000},
                .scale = 1.0};
}

// The tests compare this text with the file byte for byte, so even an added newline in the written
// file would fail them.
std::string file_of(const Layout& layout) { return to_compact(layout_json(layout)); }

class LayoutSaveStateTest : public vellumo::testing::TempAppDataTest {
 protected:
  fs::path layout_file() const { return local_app_data() / "Vellumo" / "window-layout.json"; }
  std::optional<std::string> file_text() const { return read_text(layout_file()); }
  // Counts every entry in the folder, the layout file included, so 1 means that nothing else lies
  // there. The folder must exist, because directory_iterator throws otherwise.
  std::ptrdiff_t files_in_folder() const {
    return std::distance(fs::directory_iterator(layout_file().parent_path()),
                         fs::directory_iterator());
  }

  // Declared before state_, which is built on it: members are constructed in this order and
  // destroyed in reverse.
  ManualClock clock_;
  LayoutSaveState state_{clock_};
};

// The first record has no earlier write to wait for and reaches the file at once. The second comes
// inside the 500 ms interval, so only latest() moves on to it.
TEST_F(LayoutSaveStateTest, OfTwoRecords100MsApartTheSecondWaitsUntilAFlush) {
  state_.save(place(100), false);
  ASSERT_EQ(file_text(), file_of(place(100)));

  clock_.advance(milliseconds{100});
  state_.save(place(200), false);
  EXPECT_EQ(file_text(), file_of(place(100)));
  EXPECT_EQ(state_.latest(), place(200));

  // The clock still stands at 100 ms: a flush writes the waiting record without regard to the
  // interval.
  state_.flush();
  EXPECT_EQ(file_text(), file_of(place(200)));
}

struct IntervalCase {
  milliseconds after_last_write;
  bool force;
  bool written;
};

// The bound is inclusive: 499 ms is too early and 500 ms is enough. With force the interval does
// not count, as the case of 1 ms shows.
TEST_F(LayoutSaveStateTest, AnUnforcedRecordIsWrittenOnce500MsHavePassedSinceTheLastWrite) {
  const IntervalCase cases[] = {
      {milliseconds{499}, false, false},
      {milliseconds{500}, false, true},
      {milliseconds{2000}, false, true},
      {milliseconds{1}, true, true},
  };
  for (const auto& [after_last_write, force, written] : cases) {
    ManualClock clock;
    LayoutSaveState state(clock);
    // A new state has no last write, so this record is written at once. It replaces what the
    // previous case left in the file and starts the interval from a known moment.
    state.save(place(100), false);
    clock.advance(after_last_write);

    state.save(place(300), force);

    EXPECT_EQ(file_text(), file_of(written ? place(300) : place(100)))
        << after_last_write.count() << " ms, forced: " << force;
  }
}

// The foreign text is the detector, since any write would replace it. That it stays also shows
// that the writer compares with the record it remembers and not with the file.
TEST_F(LayoutSaveStateTest, ARecordEqualToTheSavedOneIsNeverWrittenAgainForcedOrNot) {
  state_.save(place(100), false);
  write_text(layout_file(), "changed behind the writer's back");
  // Well past 500 ms, so the interval cannot be what holds the unforced save back.
  clock_.advance(milliseconds{1000});

  state_.save(place(100), false);
  state_.save(place(100), true);
  state_.flush();

  EXPECT_EQ(file_text(), "changed behind the writer's back");
}

TEST_F(LayoutSaveStateTest, ASeededRecordCountsAsSavedAndTheNextOtherOneIsWrittenAtOnce) {
  state_.seed(place(100));
  EXPECT_EQ(state_.latest(), place(100));

  // Forced, so that only equality with the seeded record can keep the file from being made.
  state_.save(place(100), true);
  EXPECT_FALSE(fs::exists(layout_file()));

  state_.save(place(200), false);
  EXPECT_EQ(file_text(), file_of(place(200))) << "a seed is no write: no interval runs";
}

TEST_F(LayoutSaveStateTest, AnImplausibleRecordDoesNotEvenBecomeTheLatest) {
  state_.save(place(100), false);
  Layout narrow = place(200);
  // 50 wide is below the smallest plausible side of 64. The save is forced, so a missing write
  // cannot be put down to the interval.
  narrow.normal.right = narrow.normal.left + 50;

  state_.save(narrow, true);

  EXPECT_EQ(state_.latest(), place(100));
  EXPECT_EQ(file_text(), file_of(place(100)));
}

TEST_F(LayoutSaveStateTest, AFailedRenameLeavesNoTempFileKeepsTheSavedRecordAndIsTriedAgain) {
  state_.save(place(100), false);
  clock_.advance(milliseconds{600});

  // Fails one write only: the next save of the same record goes through.
  platform::testing::fail_next_durable_write_at(platform::testing::DurableWriteStep::rename);
  state_.save(place(200), false);
  EXPECT_EQ(file_text(), file_of(place(100)));
  EXPECT_EQ(files_in_folder(), 1) << "no temporary file is left behind";

  // Still 600 ms after the last successful write: the same record is tried again, unforced.
  state_.save(place(200), false);
  // This write restarts the interval while the clock stands still, which is why the next record
  // has to be forced.
  EXPECT_EQ(file_text(), file_of(place(200)));

  // The failed write did not count as holding the first record: it is written again.
  state_.save(place(100), true);
  EXPECT_EQ(file_text(), file_of(place(100)));
}

TEST_F(LayoutSaveStateTest, WithABrokenLockSaveAndFlushDoNothingAndReturn) {
  state_.save(place(100), false);
  clock_.advance(milliseconds{600});
  state_.save(place(150), true);
  clock_.advance(milliseconds{100});
  state_.save(place(200), false);  // waits in latest
  // At this point 150 is in the file and 200 waits. A working flush would write 200 and a working
  // forced save 300, so the file shows whether either still acts.
  state_.break_lock_for_testing();

  state_.save(place(300), true);
  state_.flush();
  state_.seed(place(400));

  EXPECT_EQ(file_text(), file_of(place(150)));
  // Not even the waiting record is reported any more: latest() answers as if there were none.
  EXPECT_EQ(state_.latest(), std::nullopt);
}

TEST_F(LayoutSaveStateTest, WithoutLocalAppDataNothingIsWrittenButTheRecordIsTheLatest) {
  vellumo::testing::set_env("LOCALAPPDATA", "");

  state_.save(place(100), true);

  // The record is remembered although it could not be written, so latest() does not depend on a
  // successful write.
  EXPECT_EQ(state_.latest(), place(100));
  EXPECT_FALSE(fs::exists(local_app_data() / "Vellumo"));
}

}  // namespace
}  // namespace vellumo::core

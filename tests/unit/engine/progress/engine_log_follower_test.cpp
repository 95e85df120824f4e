// Reading a followed log: only what is written after the follower started, complete lines
// only, bounded reads, and a log that is replaced or missing.
#include "engine/progress/engine_log_follower.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "unit/engine/progress/engine_log_lines.h"

namespace vellumo::engine {
namespace {

// Drives a follower against a log in a temporary directory and checks its offset, pending text,
// task and figures between calls. Most tests write the log, take the follower and then append,
// because the follower starts at the length the file has at that moment. The launch line binds
// task 9, and the progress line behind it is what makes a call report a change. State carries over
// from call to call, so the order of appends and parses is part of what is tested.
constexpr std::string_view kLaunch = "I slot launch_slot_: id  0 | task 9 | processing task\n";
constexpr std::string_view kProgress =
    "I slot print_timing: id  0 | task 9 | prompt processing, n_tokens = 512, progress = 0.25, "
    "t = 2.0 s / 256.0 tokens per second\n";

// Figures of kProgress: the fraction 0.25 becomes 25 percent, and 2.0 s becomes 2000 ms.
const PrefillProgress kProgressFigures{.processed_tokens = 512,
                                       .percent = 25,
                                       .tokens_per_second = 256.0,
                                       .elapsed_ms = 2000,
                                       .percent_known = true};

class EngineLogFollowerTest : public vellumo::testing::TempAppDataTest {
 protected:
  std::filesystem::path log() const { return temp() / "engine.log"; }

  EngineLogFollower follower_at_end() {
    auto follower = follow_engine_log_from_end(log(), EngineLogMode::llama_server_lines);
    // The message is evaluated only when the check fails, so error() is not read on a result that
    // holds a follower.
    EXPECT_TRUE(follower) << follower.error();
    return follower ? std::move(*follower) : EngineLogFollower{};
  }

  // One call that must succeed; its changed flag.
  static bool parse(EngineLogFollower& follower) {
    const auto changed = parse_engine_live_metrics(follower);
    EXPECT_TRUE(changed) << changed.error();
    // A failed call has already been recorded by the check above; false lets the test run on
    // without reading a missing value.
    return changed.value_or(false);
  }
};

TEST_F(EngineLogFollowerTest, StartsAtTheEndAndReadsNothingOfTheEarlierMegabyte) {
  std::string earlier = std::string(kLaunch);
  while (earlier.size() < 1'000'000) {
    earlier += kProgress;
  }
  vellumo::testing::write_text(log(), earlier);
  auto follower = follower_at_end();
  EXPECT_EQ(follower.offset, earlier.size());

  EXPECT_FALSE(parse(follower));
  EXPECT_FALSE(parse(follower));
  EXPECT_EQ(follower.metrics, EngineLiveMetrics{});
  // The skipped text holds a launch of task 9, so a bound task here would mean that old lines were
  // read.
  EXPECT_FALSE(follower.task);
  EXPECT_EQ(follower.offset, earlier.size());
}

TEST_F(EngineLogFollowerTest, APartialLineWaitsUntilItIsComplete) {
  vellumo::testing::write_text(log(), "");
  auto follower = follower_at_end();
  const auto half = kProgress.size() / 2;
  append_to_file(log(), kLaunch);
  append_to_file(log(), kProgress.substr(0, half));

  // The launch line is complete and binds the task, yet binding alone is not reported as a change.
  // The unfinished half is held in pending.
  EXPECT_FALSE(parse(follower));
  EXPECT_EQ(follower.task, 9u);
  EXPECT_EQ(follower.pending, kProgress.substr(0, half));

  append_to_file(log(), kProgress.substr(half));
  EXPECT_TRUE(parse(follower));
  EXPECT_EQ(follower.metrics.prefill, kProgressFigures);
  EXPECT_TRUE(follower.pending.empty());
}

TEST_F(EngineLogFollowerTest, LinesThatMatchNothingGiveNothing) {
  vellumo::testing::write_text(log(), "");
  auto follower = follower_at_end();
  append_to_file(log(), kLaunch);
  append_to_file(log(),
                 "I srv  update_slots: all slots are idle\n"
                 "I slot print_timing: id  0 | task 9 | graphs reused = 3\n");

  EXPECT_FALSE(parse(follower));
  EXPECT_EQ(follower.metrics, EngineLiveMetrics{});
  EXPECT_FALSE(follower.finished);
}

TEST_F(EngineLogFollowerTest, ALogRecreatedShorterFinishesTheFollower) {
  vellumo::testing::write_text(log(), "");
  auto follower = follower_at_end();
  append_to_file(log(), kLaunch);
  append_to_file(log(), kProgress);
  EXPECT_TRUE(parse(follower));

  // The new text is 24 bytes, less than the offset reached after the launch and progress lines.
  // That shrinkage ends the follower, and the figures read so far stay.
  vellumo::testing::write_text(log(), "I srv  main: new engine\n");
  EXPECT_FALSE(parse(follower));
  EXPECT_TRUE(follower.finished);
  EXPECT_EQ(follower.metrics.prefill, kProgressFigures);

  // A finished follower no longer opens the file, so even a missing log is no error.
  std::filesystem::remove(log());
  EXPECT_FALSE(parse(follower));
}

TEST_F(EngineLogFollowerTest, AMissingLogIsAnErrorThatLeavesTheFollowerAsItWas) {
  EXPECT_FALSE(follow_engine_log_from_end(log(), EngineLogMode::llama_server_lines));

  // Unlike the start at the end, a start at a given offset needs no existing file; the missing log
  // shows up at the first parse.
  auto follower = follow_engine_log_from(log(), EngineLogMode::llama_server_lines, 5);
  follower.pending = "I slot";
  EXPECT_FALSE(parse_engine_live_metrics(follower));
  EXPECT_EQ(follower.offset, 5u);
  EXPECT_EQ(follower.pending, "I slot");
  EXPECT_FALSE(follower.finished);

  // The next call tries again, reading from byte 5 on behind the kept partial line.
  vellumo::testing::write_text(log(), "12345 launch_slot_: id  0 | task 9 | processing task\n");
  EXPECT_FALSE(parse(follower));
  EXPECT_EQ(follower.task, 9u);
}

TEST_F(EngineLogFollowerTest, ReadsAtMost64KiBPerCall) {
  vellumo::testing::write_text(log(), "");
  auto follower = follower_at_end();
  std::string lines = std::string(kLaunch);
  // Just over 100,000 bytes lies between one and two reads of 65,536, so the progress line at the
  // end is reached by the second call.
  while (lines.size() < 100'000) {
    lines += "I srv  update_slots: all slots are idle\n";
  }
  lines += kProgress;
  append_to_file(log(), lines);

  EXPECT_FALSE(parse(follower));
  EXPECT_EQ(follower.offset, 65'536u);
  EXPECT_TRUE(parse(follower));
  EXPECT_EQ(follower.offset, lines.size());
  EXPECT_EQ(follower.metrics.prefill, kProgressFigures);
}

TEST_F(EngineLogFollowerTest, AnOverlongUnfinishedLineIsDropped) {
  vellumo::testing::write_text(log(), "");
  auto follower = follower_at_end();
  append_to_file(log(), kLaunch);
  // The launch line takes 54 bytes of the first read, leaving 65,482 x's pending. The second read
  // brings them to 70,000 without a line feed, and the text is dropped.
  append_to_file(log(), std::string(70'000, 'x'));

  EXPECT_FALSE(parse(follower));
  EXPECT_FALSE(follower.pending.empty());
  EXPECT_FALSE(parse(follower));
  EXPECT_TRUE(follower.pending.empty());

  // This line feed ends the overlong line, so the progress line starts on its own. It still
  // matches, since dropping the text did not unbind task 9.
  append_to_file(log(), "x\n");
  append_to_file(log(), kProgress);
  EXPECT_TRUE(parse(follower));
  EXPECT_EQ(follower.metrics.prefill, kProgressFigures);
}

}  // namespace
}  // namespace vellumo::engine

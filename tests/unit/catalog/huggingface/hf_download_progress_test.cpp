// What the window sees of a download: the report rules (speed, percent, message), the stored last
// report, the cancel button and the two folder commands.
#include "catalog/huggingface/hf_download_progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "catalog/huggingface/hf_download_commands.h"
#include "support/recording_event_sink.h"
#include "support/scripted_file_dialog.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::catalog {
namespace {

using namespace std::chrono_literals;
// Used to push the percent and speed sums past 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Drives the report function directly, without a download: reports go in through `emit` and are
// read back from the event sink and from the stored state.
class HfDownloadProgressTest : public testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    // Without this handle the reports would be stored but reach no window.
    ASSERT_TRUE(app_.app_handle.set(events_));
  }

  // File name and clock are the same for each report, so a test varies just what the rules depend
  // on.
  void emit(std::string_view status, std::uint64_t downloaded, std::uint64_t total) {
    emit_hf_download_progress(download_, app_, status, "q/m.gguf", downloaded, total, clock_);
  }

  core::RuntimeState app_{testing::with_request_queue()};
  core::HfDownloadState download_;
  // Time moves only when a test advances it, which makes the expected speeds exact.
  ManualClock clock_;
  std::shared_ptr<testing::RecordingEventSink> events_ =
      std::make_shared<testing::RecordingEventSink>();
};

// One report after a first one of `first_bytes` (status "connecting" unless told), `gap` later.
struct ReportCase {
  std::string name;
  std::string first_status;
  std::uint64_t first_bytes;
  // In nanoseconds so that 49 ms and 2 s fit the same field without rounding.
  std::chrono::nanoseconds gap;
  std::string status;
  std::uint64_t downloaded;
  std::uint64_t total;
  std::uint8_t percent;
  std::uint64_t speed;
};

class HfDownloadReportRules : public HfDownloadProgressTest,
                              public ::testing::WithParamInterface<ReportCase> {};

TEST_P(HfDownloadReportRules, WorkOutSpeedAndPercentFromThePreviousReport) {
  const ReportCase& c = GetParam();
  // Leaves the sample, its bytes and its time, that the second report is measured against. Its
  // total plays no part in the expected result.
  emit(c.first_status, c.first_bytes, 1000);
  clock_.advance(c.gap);
  emit(c.status, c.downloaded, c.total);

  const auto events = events_->events();
  // Must hold before `events[1]` is read.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "hf-download-progress");
  const core::HfDownloadProgress expected{.status = c.status,
                                          .file = "q/m.gguf",
                                          .downloaded_bytes = c.downloaded,
                                          .total_bytes = c.total,
                                          .percent = c.percent,
                                          .speed_bytes_per_second = c.speed,
                                          .message = c.status};
  // The window and the stored status must carry the same record; a page that asks later sees what
  // the event said.
  EXPECT_EQ(events[1].payload, core::hf_download_progress_json(expected));
  EXPECT_EQ(download_status_snapshot(download_), expected);
}

// Speed is new bytes over elapsed time: (1100 - 100) / 2 s = 500, and 100 bytes in 250 ms make
// 400. 50 ms is the shortest gap that counts. The percent rounds down, 1100 of 4000 being 27. When
// bytes times 100 overflows, the product is held at the maximum before dividing, so a total of
// kMax / 50 gives 50 and a total of kMax gives 1. A speed of kMax bytes in 50 ms would be twenty
// times too large for the type and stays at kMax.
INSTANTIATE_TEST_SUITE_P(
    Table, HfDownloadReportRules,
    ::testing::Values(
        ReportCase{"BytesPerSecondSinceTheLastReport", "connecting", 100, 2s, "download", 1100,
                   4000, 27, 500},
        ReportCase{"FractionsOfASecondCount", "download", 0, 250ms, "download", 100, 1000, 10, 400},
        ReportCase{"SoonerThanFiftyMillisecondsIsZero", "download", 0, 49ms, "download", 100, 1000,
                   10, 0},
        ReportCase{"FewerBytesThanTheSampleIsZero", "download", 500, 1s, "download", 400, 1000, 40,
                   0},
        ReportCase{"OtherStatusesAreZero", "download", 0, 1s, "waiting", 900, 1000, 90, 0},
        ReportCase{"ATotalOfZeroIsZeroPercent", "metadata", 0, 1s, "preparing", 0, 0, 0, 0},
        ReportCase{"MoreThanTheTotalIsAHundred", "download", 0, 1s, "download", 2000, 1000, 100,
                   2000},
        ReportCase{"AnOverflowingPercentIsHeldAtTheMaximum", "connecting", 0, 1s, "retrying", kMax,
                   kMax / 50, 50, 0},
        ReportCase{"AnOverflowingSpeedIsTheMaximum", "download", 0, 50ms, "download", kMax, kMax, 1,
                   kMax}),
    [](const auto& test) { return test.param.name; });

TEST_F(HfDownloadProgressTest, ANonDownloadReportBecomesTheSampleOfTheNext) {
  emit("download", 0, 1000);
  clock_.advance(1s);
  // Sent with a speed of 0, but it still moves the sample to 600 bytes. The next report then gives
  // (700 - 600) / 1 s = 100; measured from the first one it would be 700 / 2 s = 350.
  emit("connecting", 600, 1000);
  clock_.advance(1s);
  emit("download", 700, 1000);
  EXPECT_EQ(download_status_snapshot(download_)->speed_bytes_per_second, 100u);
}

TEST_F(HfDownloadProgressTest, BeforeAnyDownloadThereIsNoStatusAndNothingToCancel) {
  EXPECT_EQ(download_status_snapshot(download_), std::nullopt);
  EXPECT_FALSE(request_download_cancel(download_));
}

TEST_F(HfDownloadProgressTest, CancelSetsTheRunningDownloadsFlagEachTime) {
  // Shared between the slot and the running download, so setting it through the slot is seen by
  // the download.
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(download_.active_download.set(flag));
  EXPECT_TRUE(request_download_cancel(download_));
  // The answer says whether a download was there to cancel, not whether the flag changed, so a
  // second press is true as well.
  EXPECT_TRUE(request_download_cancel(download_));
  EXPECT_TRUE(flag->load());
  // A slot that cannot be read counts as no download, even though the flag is still in it.
  download_.active_download.poison_for_testing();
  EXPECT_FALSE(request_download_cancel(download_));
}

TEST_F(HfDownloadProgressTest, BrokenLocksSkipTheirMemberAndStillSend) {
  // Both are broken before the first report, so neither a sample nor a last report is ever kept.
  download_.speed_sample.poison_for_testing();
  download_.last_progress.poison_for_testing();
  emit("download", 10, 100);
  clock_.advance(1s);
  emit("download", 60, 100);
  const auto events = events_->events();
  ASSERT_EQ(events.size(), 2u);
  // With a sample it would be (60 - 10) / 1 s = 50. A lost speed or status must not cost the
  // window its event.
  EXPECT_EQ(events[1].payload["speedBytesPerSecond"], 0);
  EXPECT_EQ(download_status_snapshot(download_), std::nullopt);
}

TEST_F(HfDownloadProgressTest, AReportWithoutAWindowIsStillStored) {
  // A null handle stands for a closed window. The failed delivery is written to stderr and goes no
  // further.
  ASSERT_TRUE(app_.app_handle.set(nullptr));
  ::testing::internal::CaptureStderr();
  emit("metadata", 0, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[hf-download] progress event delivery failed: no window is attached\n");
  EXPECT_EQ(download_status_snapshot(download_)->status, "metadata");
}

// On Windows the base is USERPROFILE, else the temporary folder; HOME is not read there.
#ifndef _WIN32
TEST_F(HfDownloadProgressTest, TheDefaultFolderIsUnderTheProfileThenHome) {
  EXPECT_EQ(default_download_folder(), (user_profile() / "Downloads" / "Vellumo").string());
  // nullptr takes the variable away for the rest of the test, so each step removes one more
  // source: USERPROFILE first, then HOME, and last the temporary folder.
  testing::ScopedEnv no_profile("USERPROFILE", nullptr);
  testing::ScopedEnv home("HOME", root().c_str());
  EXPECT_EQ(default_download_folder(), (root() / "Downloads" / "Vellumo").string());
  testing::ScopedEnv no_home("HOME", nullptr);
  const auto fallback = default_download_folder();
  // Checks just the start and the end of the path, leaving open what lies between the temporary
  // folder and "Downloads".
  EXPECT_TRUE(fallback.starts_with(temp().string())) << fallback;
  EXPECT_TRUE(fallback.ends_with("/Downloads/Vellumo")) << fallback;
}
#endif

TEST_F(HfDownloadProgressTest, ThePickerAnswersTheChosenFolderOrNone) {
  testing::ScriptedFileDialog dialog;
  // A dialog without an answer is one the user closed; that is no folder, not an empty text.
  EXPECT_EQ(pick_download_folder(dialog), std::nullopt);
  EXPECT_EQ(dialog.asked_title, "Choose GGUF model download folder");
  dialog.answer = root() / "models";
  EXPECT_EQ(pick_download_folder(dialog), (root() / "models").string());
}

}  // namespace
}  // namespace vellumo::catalog

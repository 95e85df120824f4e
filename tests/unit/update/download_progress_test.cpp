// Which "downloading" statuses a download publishes, chunk by chunk, on a clock the test moves.
#include "update/update_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/clock.h"
#include "core/app_update_status_json.h"

namespace vellumo::update {
namespace {

using namespace std::chrono_literals;

class DownloadProgressTest : public ::testing::Test {
 protected:
  core::AppUpdateStatus base() const {
    core::AppUpdateStatus status = core::new_update_status(core::UpdatePhase::downloading, true);
    status.version = "0.7.35";
    return status;
  }

  ManualClock clock_;
  DownloadProgress progress_{base(), 200ms, clock_};
};

TEST_F(DownloadProgressTest, AKnownLengthPublishesEachNewPercentageAtOnce) {
  const auto first = progress_.on_chunk(10, 1000);
  ASSERT_TRUE(first);
  EXPECT_EQ(core::app_update_status_json(*first).dump(),
            R"({"status":"downloading","currentVersion":"0.7.34","manual":true,)"
            R"("version":"0.7.35","downloaded":10,"contentLength":1000,"percent":1})");
  EXPECT_FALSE(progress_.on_chunk(5, 1000));  // still 1 %
  const auto next = progress_.on_chunk(5, 1000);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->percent, 2);
  EXPECT_EQ(next->downloaded, 20u);
}

TEST_F(DownloadProgressTest, AnUnchangedPercentageIsPublishedAtMostEvery200Ms) {
  ASSERT_TRUE(progress_.on_chunk(1, 1000));
  int published = 0;
  for (int i = 0; i < 8; ++i) {
    clock_.advance(50ms);
    if (progress_.on_chunk(0, 1000)) ++published;
  }
  EXPECT_EQ(published, 2);  // at 200 ms and at 400 ms
  clock_.advance(199ms);
  EXPECT_FALSE(progress_.on_chunk(0, 1000));
  clock_.advance(1ms);
  EXPECT_TRUE(progress_.on_chunk(0, 1000));
}

TEST_F(DownloadProgressTest, WithoutALengthThereIsNoContentLengthOrPercent) {
  const auto first = progress_.on_chunk(100, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->content_length, std::nullopt);
  EXPECT_EQ(first->percent, std::nullopt);
  EXPECT_FALSE(progress_.on_chunk(100, std::nullopt));
  clock_.advance(200ms);
  const auto later = progress_.on_chunk(100, std::nullopt);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->downloaded, 300u);
}

TEST_F(DownloadProgressTest, AnAnnouncedZeroGivesContentLengthZeroAndNoPercent) {
  const auto first = progress_.on_chunk(100, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->content_length, 0u);
  EXPECT_EQ(first->percent, std::nullopt);
}

TEST_F(DownloadProgressTest, MoreBytesThanAnnouncedStayAt100) {
  ASSERT_EQ(progress_.on_chunk(1000, 1000)->percent, 100);
  clock_.advance(200ms);
  const auto beyond = progress_.on_chunk(500, 1000);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->percent, 100);
  EXPECT_EQ(beyond->downloaded, 1500u);
}

TEST_F(DownloadProgressTest, TheCountSaturatesAndTheArithmeticDoesNotOverflow) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(progress_.on_chunk(kMax / 2, kMax)->percent, 49);
  const auto full = progress_.on_chunk(kMax, kMax);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->downloaded, kMax);
  EXPECT_EQ(full->percent, 100);
}

TEST_F(DownloadProgressTest, APercentageLearnedLaterIsAChange) {
  ASSERT_TRUE(progress_.on_chunk(10, std::nullopt));
  EXPECT_TRUE(progress_.on_chunk(0, 1000));  // (unknown) -> (known, 1)
}

}  // namespace
}  // namespace vellumo::update

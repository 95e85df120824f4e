// The download's "Downloading runtime" percents and details.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "catalog/runtime_package_download.h"

namespace vellumo::catalog {
namespace {

struct PercentCase {
  std::uint64_t done;
  std::optional<std::uint64_t> total;
  std::uint8_t start, end, percent;
};

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The percent moves from start to end with whole-number division: 50 of 100 over 10 to 92 is 10 +
// 82 * 50 / 100 = 51, and 99 gives 10 + 81 = 91. Too many bytes stop at end, an absent or zero
// total stays at start, and so does an end below start. The kMax row expects 11, which a product
// capped at kMax gives: kMax / kMax = 1, plus 10.
const std::vector<PercentCase> kPercentCases = {
    {0, 100, 10, 92, 10},       {50, 100, 10, 92, 51},      {99, 100, 10, 92, 91},
    {100, 100, 10, 92, 92},     {400, 100, 10, 92, 92},     {7, std::nullopt, 10, 92, 10},
    {7, 0, 49, 92, 49},         {kMax, kMax, 10, 92, 11},   {50, 100, 92, 10, 92},
    {100, 100, 200, 255, 255},
};

TEST(RuntimeDownloadProgressTest, PercentFollowsTheRule) {
  for (const PercentCase& c : kPercentCases) {
    EXPECT_EQ(runtime_download_percent(c.done, c.total, c.start, c.end), c.percent)
        << c.done << " of " << c.total.value_or(0);
  }
}

TEST(RuntimeDownloadProgressTest, DetailIsInMegabytesWithOneDecimal) {
  // 3 << 19 is 1,572,864 bytes, or 1.5 when divided by 1,048,576. A total of 0 is shown like an
  // absent one, without the slash part.
  EXPECT_EQ(runtime_download_detail("llama.cpp runtime", 3 << 19, 3 << 20),
            "llama.cpp runtime: 1.5 / 3.0 MB");
  EXPECT_EQ(runtime_download_detail("CUDA libraries", 3 << 19, std::nullopt),
            "CUDA libraries: 1.5 MB");
  EXPECT_EQ(runtime_download_detail("CUDA libraries", 100, 0), "CUDA libraries: 0.0 MB");
}

}  // namespace
}  // namespace vellumo::catalog

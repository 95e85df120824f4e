// Reading the orphan scan's lines into the stopped process ids or the failure.
#include "engine/process/orphan_engines.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::engine {
namespace {

// Feeds raw scan output to parse_orphan_cleanup_output and compares the whole result at once: the
// ids on success, or the failure message together with the ids stopped before and after it.
struct OutputCase {
  const char* name;
  std::string output;
  OrphanCleanup result;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

using Ids = std::vector<std::uint32_t>;

// A leading plus is accepted, while letters, an empty id, -1 and 4294967296, one above the 32-bit
// maximum, are skipped without failing the parse. The last line counts even without a line feed.
// With two ERROR lines the message holds the first, and 789, stopped after it, is still listed.
const OutputCase kOutputCases[] = {
    {"NoEngines", "", Ids{}},
    {"ValidAndMalformedStops", "STOPPED:123\nSTOPPED:+456\nSTOPPED:abc\nSTOPPED:\n", Ids{123, 456}},
    {"TrimmedCarriageReturnsAndOtherLines",
     "  STOPPED:7 \r\nWARNING: something\r\nSTOPPED:4294967296\r\nSTOPPED:-1\r\nSTOPPED:8",
     Ids{7, 8}},
    {"ErrorKeepsEveryStoppedId",
     "STOPPED:123\nERROR:456:Access is denied.\nSTOPPED:789\nERROR:1:later\n",
     std::unexpected(OrphanCleanupFailure{"Orphan cleanup incomplete: ERROR:456:Access is denied.",
                                          Ids{123, 789}})},
    {"InvalidUtf8IsReplaced", "ERROR:5:\xff\n",
     std::unexpected(OrphanCleanupFailure{"Orphan cleanup incomplete: ERROR:5:\xEF\xBF\xBD", {}})},
};

class OrphanCleanupOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OrphanCleanupOutputTest, ReadsEveryLine) {
  EXPECT_EQ(parse_orphan_cleanup_output(GetParam().output), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrphanCleanupOutputTest, ::testing::ValuesIn(kOutputCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

}  // namespace
}  // namespace vellumo::engine

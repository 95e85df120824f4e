// The warm-up candidate of a chat request and the prefix table that counts its sightings.
#include "engine/kv_cache/smart_prefix_request.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/kv_cache/prefix_table.h"

namespace vellumo::engine {
namespace {

using nlohmann::json;

// Checks how a chat body is turned into a one-token warm-up request and how a table counts the
// candidates that come back. Small JSON helpers make instruction messages of a chosen length,
// because length is one of the things that decide whether there is a candidate. The table tests
// feed built candidates to prefix_table_observe, so they rely on the builder. The table carries
// its state from call to call, which makes the order of the sightings part of each test.
json message(const char* role, std::string content) {
  return {{"role", role}, {"content", std::move(content)}};
}

// A system message of `size` characters.
json instructions(std::size_t size, char fill = 'r') {
  return message("system", std::string(size, fill));
}

TEST(BuildSmartPrefixRequestTest, TheLeadingInstructionsBecomeAOneTokenWarmup) {
  // The last system message comes after the user's and is left out: only the unbroken run of
  // system and developer messages at the start is taken.
  const json body = {{"messages", json::array({instructions(1200), message("developer", "d"),
                                               message("user", "u"), message("system", "late")})},
                     {"tools", json::array({{{"type", "function"}}})},
                     {"reasoning_effort", "low"},
                     {"temperature", 0.7},
                     {"stream", true}};
  const auto candidate = build_smart_prefix_request(body, "qwen", 32768);
  ASSERT_TRUE(candidate);
  // The user's text is replaced by a single dot, and tools and reasoning_effort are copied. The
  // sampling fields are overridden instead: stream goes from true to false and temperature from
  // 0.7 to 0.
  const json expected = {{"model", "qwen"},
                         {"messages", json::array({instructions(1200), message("developer", "d"),
                                                   message("user", ".")})},
                         {"tools", body["tools"]},
                         {"reasoning_effort", "low"},
                         {"stream", false},
                         {"max_tokens", 1},
                         {"temperature", 0}};
  EXPECT_EQ(candidate->request, expected);
  // The size is that of the compact dump. This json type sorts its keys, so the order of members
  // in the body does not change it.
  EXPECT_EQ(candidate->request_bytes, expected.dump().size());
  EXPECT_EQ(candidate->model, "qwen");
  EXPECT_EQ(candidate->context, 32768U);
}

struct NoCandidateCase {
  const char* name;
  json body;
};

void PrintTo(const NoCandidateCase& c, std::ostream* os) { *os << c.name; }

class NoSmartPrefixCandidateTest : public ::testing::TestWithParam<NoCandidateCase> {};

TEST_P(NoSmartPrefixCandidateTest, GivesNone) {
  EXPECT_FALSE(build_smart_prefix_request(GetParam().body, "qwen", 32768));
}

// 2000 characters are within the accepted size, so the first three bodies fail by their shape. 800
// and 49'200 characters fail by size alone, one on each side of the range.
INSTANTIATE_TEST_SUITE_P(
    Bodies, NoSmartPrefixCandidateTest,
    ::testing::Values(
        NoCandidateCase{"FirstMessageFromTheUser",
                        {{"messages", json::array({message("user", "u"), instructions(2000)})}}},
        NoCandidateCase{"MessagesNotAnArray", {{"messages", instructions(2000)}}},
        NoCandidateCase{"NoMessages", {{"prompt", std::string(2000, 'p')}}},
        NoCandidateCase{"TooSmall", {{"messages", json::array({instructions(800)})}}},
        NoCandidateCase{"TooLarge", {{"messages", json::array({instructions(49'200)})}}}),
    [](const auto& test) { return std::string(test.param.name); });

// The test above shows that 1200 characters are accepted, so value() has something to return.
// Another fill gives a different candidate of the same size.
PrefixCandidate candidate(char fill) {
  return build_smart_prefix_request({{"messages", json::array({instructions(1200, fill)})}}, "qwen",
                                    32768)
      .value();
}

TEST(PrefixTableObserveTest, ASecondSightingMatchesAndMovesTheEntryToTheEnd) {
  PrefixTable table;
  EXPECT_FALSE(prefix_table_observe(table, candidate('a'), 1));
  EXPECT_FALSE(prefix_table_observe(table, candidate('b'), 1));
  // The table held a, b; the match takes a out of its place and puts it last, giving b, a.
  EXPECT_TRUE(prefix_table_observe(table, candidate('a'), 2));
  ASSERT_EQ(table.entries.size(), 2U);
  EXPECT_EQ(table.entries[1].candidate, candidate('a'));
  EXPECT_EQ(table.entries[1].uses, 2U);
  // Follows the last argument of the latest sighting.
  EXPECT_EQ(table.last_observed_generation, 2U);

  // The request is the same and only the context differs, which is enough to make it a new entry.
  PrefixCandidate other_context = candidate('a');
  other_context.context = 65536;
  EXPECT_FALSE(prefix_table_observe(table, other_context, 2));
}

TEST(PrefixTableObserveTest, AFullTableDropsItsLeastUsedAndHalvesTheRest) {
  PrefixTable table;
  // Four entries fill the table, each with one use.
  for (const char fill : {'a', 'b', 'c', 'd'}) {
    prefix_table_observe(table, candidate(fill), 1);
  }
  for (int i = 0; i < 4; ++i) {
    prefix_table_observe(table, candidate('c'), 1);  // c: 5 uses
  }
  // This also moves d behind c again, which restores the order a, b, c, d.
  prefix_table_observe(table, candidate('d'), 1);  // d: 2 uses
  // Before this call the uses are a 1, b 1, c 5, d 2. The first entry with the lowest count goes,
  // the others are halved, and e is added at the end with one use.
  EXPECT_FALSE(prefix_table_observe(table, candidate('e'), 1));
  // a and b had one use each; a, the first of them, goes.
  ASSERT_EQ(table.entries.size(), 4U);
  EXPECT_EQ(table.entries[0].candidate, candidate('b'));
  EXPECT_EQ(table.entries[0].uses, 1U);  // halved, but never below 1
  EXPECT_EQ(table.entries[1].candidate, candidate('c'));
  // 5 / 2 rounds down to 2.
  EXPECT_EQ(table.entries[1].uses, 2U);
  EXPECT_EQ(table.entries[2].candidate, candidate('d'));
  EXPECT_EQ(table.entries[2].uses, 1U);
  EXPECT_EQ(table.entries[3].candidate, candidate('e'));
  EXPECT_EQ(table.entries[3].uses, 1U);
}

}  // namespace
}  // namespace vellumo::engine

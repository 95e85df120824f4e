// The client's output reserve read strictly for planning, and writing the planned limit back.
#include "chat/rewriting/output_reserve.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::chat {
namespace {

using nlohmann::json;
using Reserve = std::expected<std::uint32_t, OutputLimitError>;

// One row of the table: the client's body and two server-side numbers go in, and a token count or
// an error comes out. Both outcomes fit the single field `expected`, so accepted and refused
// bodies run through the same check.
struct ReserveCase {
  std::string name;
  std::string body;  // as the client sent it
  // Stands in when the body names no limit, and is itself held to the cap: 40000 under a cap of
  // 32768 gives 32768. Zero is refused even when the body carries a valid limit.
  std::uint32_t default_tokens;
  // Applied only after the client's value has passed as a limit: 4294967295 still fits 32 bits and
  // comes back as 32768, while 4294967296 is an error and is not capped.
  std::uint32_t cap;
  Reserve expected;
};

class RequestedOutputTokensTest : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(RequestedOutputTokensTest, ReadsTheAgreedLimit) {
  const ReserveCase& c = GetParam();
  // The parser decides the JSON type the function sees: 10.5 arrives as a float, "100" as a string
  // and -5 as a negative integer, and each of them is refused.
  EXPECT_EQ(requested_output_tokens(json::parse(c.body), c.default_tokens, c.cap), c.expected);
}

// Both constants convert to Reserve when a row is built, which lets a bare number and an error
// stand in the same position.
const auto kInvalid = std::unexpected(OutputLimitError::InvalidLimit);
const auto kConflicting = std::unexpected(OutputLimitError::ConflictingLimits);

// Limits under different keys must agree, and a null one is skipped: in ThirdLimitConflicts the
// clash is between 100 and 101. A body that is not an object counts as one without a limit.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RequestedOutputTokensTest,
    ::testing::Values(
        ReserveCase{"EqualLimitsAgree", R"({"max_tokens":100,"max_completion_tokens":100})",
                    16384, 16384, 100},
        ReserveCase{"DifferentLimitsConflict",
                    R"({"max_tokens":100,"max_completion_tokens":200})", 16384, 16384,
                    kConflicting},
        ReserveCase{"ThirdLimitConflicts",
                    R"({"max_tokens":100,"max_output_tokens":101,"max_completion_tokens":null})",
                    16384, 16384, kConflicting},
        ReserveCase{"ZeroIsInvalid", R"({"max_tokens":0})", 16384, 16384, kInvalid},
        ReserveCase{"NegativeIsInvalid", R"({"max_completion_tokens":-5})", 16384, 16384,
                    kInvalid},
        ReserveCase{"FractionIsInvalid", R"({"max_output_tokens":10.5})", 16384, 16384, kInvalid},
        ReserveCase{"TextIsInvalid", R"({"max_tokens":"100"})", 16384, 16384, kInvalid},
        ReserveCase{"AboveU32IsInvalid", R"({"max_tokens":4294967296})", 16384, 16384, kInvalid},
        ReserveCase{"U32MaxIsCapped", R"({"max_tokens":4294967295})", 16384, 32768, 32768},
        ReserveCase{"NullCountsAsAbsent", R"({"max_tokens":null})", 16384, 16384, 16384},
        ReserveCase{"NoLimitGivesDefault", R"({"messages":[]})", 16384, 32768, 16384},
        ReserveCase{"NotAnObjectGivesDefault", R"([1,2])", 16384, 32768, 16384},
        ReserveCase{"GivenValueBelowCap", R"({"max_output_tokens":20000})", 16384, 32768, 20000},
        ReserveCase{"GivenValueAboveCap", R"({"max_completion_tokens":20000})", 16384, 16384,
                    16384},
        ReserveCase{"DefaultAboveCap", R"({})", 40000, 32768, 32768},
        ReserveCase{"ZeroDefaultIsInvalid", R"({"max_tokens":100})", 0, 16384, kInvalid},
        ReserveCase{"ZeroCapIsInvalid", R"({"max_tokens":100})", 16384, 0, kInvalid}),
    [](const auto& instance) { return instance.param.name; });

TEST(OutputLimitErrorTest, IsReportedByName) {
  EXPECT_EQ(output_budget_error_text(OutputLimitError::ConflictingLimits),
            "Invalid output budget: ConflictingLimits");
  EXPECT_EQ(output_budget_error_text(OutputLimitError::InvalidLimit),
            "Invalid output budget: InvalidLimit");
  EXPECT_EQ(output_budget_error_text(OutputLimitError::NoRoom), "Invalid output budget: NoRoom");
}

TEST(SetMaxTokensTest, LeavesMaxTokensTheOnlyLimit) {
  // Starts without max_tokens, so the call has to add that key as well as remove the other two.
  json body = {{"max_completion_tokens", 100}, {"max_output_tokens", 200}};
  ASSERT_TRUE(set_max_tokens(body, 4096));
  // The extra parentheses are needed because the macro splits its arguments at commas, and braces
  // do not protect them.
  EXPECT_EQ(body, (json{{"max_tokens", 4096}}));
  // The value it writes is read back as the agreed limit.
  EXPECT_EQ(requested_output_tokens(body, 16384, 16384), 4096u);
}

TEST(SetMaxTokensTest, RefusesZeroAndNonObjectsWithoutChange) {
  json body = {{"max_tokens", 7}};
  EXPECT_EQ(set_max_tokens(body, 0), std::unexpected(OutputLimitError::InvalidLimit));
  // The returned error alone would not show that the old value 7 was kept.
  EXPECT_EQ(body, (json{{"max_tokens", 7}}));
  json list = json::array({1});
  // The amount 10 would be acceptable, so it is the type of the body that is refused here.
  EXPECT_EQ(set_max_tokens(list, 10), std::unexpected(OutputLimitError::InvalidLimit));
  EXPECT_EQ(list, json::array({1}));
}

}  // namespace
}  // namespace vellumo::chat

// The reasoning-effort fallback: reading the efforts an engine's rejection names, the effort a
// request asks for, the replacement chosen and writing it back into the body.
#include "chat/rewriting/reasoning_effort_fallback.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vellumo::chat {
namespace {

using nlohmann::json;
using Efforts = std::vector<std::string>;

struct SupportedCase {
  std::string text;
  // Empty when no usable effort is found, so a caller never has to handle an empty list: "turbo,
  // max" gives std::nullopt.
  std::optional<Efforts> expected;
};

class SupportedEffortsTest : public ::testing::TestWithParam<SupportedCase> {};

TEST_P(SupportedEffortsTest, ReadsTheNamedEfforts) {
  EXPECT_EQ(supported_reasoning_efforts(GetParam().text), GetParam().expected);
}

// A text counts only if it has both the complaint about the effort and the "supported types are"
// marker; the third and fourth rows lack one each. The colon after the marker is optional, as the
// bracketed list shows, and "x-high" is dropped as unknown while "xhigh" is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, SupportedEffortsTest,
    ::testing::Values(
        SupportedCase{"Unexpected reasoning effort; supported types are: low, medium, high\nmore",
                      Efforts{"low", "medium", "high"}},
        // Letter case is ignored; the list ends at a double quote; repeats and unknown words
        // are left out.
        SupportedCase{R"({"error":{"message":"UNEXPECTED reasoning effort 'off'. Supported )"
                      R"(types are [HIGH, bogus, high, x-high, xhigh]","code":400}})",
                      Efforts{"high", "xhigh"}},
        SupportedCase{"supported types are: low, medium", std::nullopt},
        SupportedCase{"unexpected reasoning effort: off", std::nullopt},
        SupportedCase{"unexpected reasoning effort; supported types are: turbo, max", std::nullopt},
        // Only the text up to the first line feed after the marker counts.
        SupportedCase{"unexpected reasoning effort; supported types are:\nlow", std::nullopt}));

TEST(RequestedEffortTest, TakesTheFirstStringPlaceInLowerCase) {
  EXPECT_EQ(requested_reasoning_effort(json{{"reasoning_effort", "OFF"}}), "off");
  // The places are tried in order: the top-level key, then chat_template_kwargs, then
  // reasoning.effort. The number 3 is passed over instead of ending the search, so "High" is found
  // next and wins over "low".
  EXPECT_EQ(
      requested_reasoning_effort(json{{"reasoning_effort", 3},
                                      {"chat_template_kwargs", {{"reasoning_effort", "High"}}},
                                      {"reasoning", {{"effort", "low"}}}}),
      "high");
  EXPECT_EQ(requested_reasoning_effort(json{{"reasoning", {{"effort", "medium"}}}}), "medium");
  // A string directly under `reasoning` is not taken as the effort; only its `effort` member is
  // read.
  EXPECT_EQ(requested_reasoning_effort(json{{"reasoning", "high"}}), std::nullopt);
  EXPECT_EQ(requested_reasoning_effort(json::array({"low"})), std::nullopt);
}

struct ChoiceCase {
  std::string requested;
  Efforts supported;
  // Empty when there is nothing to change to: either the requested effort is already in the
  // supported list, or the list holds no acceptable replacement, as with "low" against only
  // "none".
  std::optional<std::string> expected;
};

class ChooseEffortTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseEffortTest, FollowsThePreferenceList) {
  EXPECT_EQ(choose_reasoning_effort(GetParam().requested, GetParam().supported),
            GetParam().expected);
}

// The preference for the requested effort decides, not the order of the supported list: "disabled"
// picks "minimal" although "high" comes first. "medium" falls to "low" before it rises to "high",
// and an unknown word such as "turbo" still gets a choice, here "high" over "xhigh".
INSTANTIATE_TEST_SUITE_P(Choices, ChooseEffortTest,
                         ::testing::Values(ChoiceCase{"off", {"low", "medium"}, "low"},
                                           ChoiceCase{"disabled", {"high", "minimal"}, "minimal"},
                                           ChoiceCase{"none", {"xhigh", "none"}, std::nullopt},
                                           ChoiceCase{"low", {"high", "medium"}, "medium"},
                                           ChoiceCase{"medium", {"high", "xhigh", "low"}, "low"},
                                           ChoiceCase{"high", {"low", "medium"}, "medium"},
                                           ChoiceCase{"xhigh", {"low", "medium", "high"}, "high"},
                                           ChoiceCase{"turbo", {"xhigh", "high"}, "high"},
                                           ChoiceCase{"medium", {"medium", "low"}, std::nullopt},
                                           ChoiceCase{"low", {"none"}, std::nullopt}));

TEST(ApplyEffortTest, ReplacesEveryStringPlace) {
  // Two places hold a string and one holds a number, so the call has to change both strings in one
  // go. The numeric effort and the neighbouring key `other` must survive, which shows that the
  // nested object is edited and not replaced.
  json body = {{"reasoning_effort", "off"},
               {"chat_template_kwargs", {{"reasoning_effort", "off"}, {"other", 1}}},
               {"reasoning", {{"effort", 5}}}};
  EXPECT_TRUE(apply_reasoning_effort(body, "low"));
  EXPECT_EQ(body, (json{{"reasoning_effort", "low"},
                        {"chat_template_kwargs", {{"reasoning_effort", "low"}, {"other", 1}}},
                        {"reasoning", {{"effort", 5}}}}));
}

TEST(ApplyEffortTest, LeavesABodyWithoutEffortUnchanged) {
  // `reasoning` is a string here, which the reading side does not count as an effort either.
  json body = {{"messages", json::array()}, {"reasoning", "high"}};
  const json before = body;
  // False reports that no place was rewritten, so the body is the same request as before.
  EXPECT_FALSE(apply_reasoning_effort(body, "low"));
  EXPECT_EQ(body, before);
}

}  // namespace
}  // namespace vellumo::chat

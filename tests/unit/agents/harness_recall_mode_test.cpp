// Harness-bound recall modes and the DeepSeek Harness size rule.
#include "agents/harness_recall_mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vellumo::agents {
namespace {

TEST(IsRecallHarnessMode, OnlyTheTwoHarnessBoundModes) {
  EXPECT_TRUE(is_recall_harness_mode("harness-recall"));
  EXPECT_TRUE(is_recall_harness_mode("opencode-recall"));
  for (std::optional<std::string_view> mode :
       {std::optional<std::string_view>(), std::optional<std::string_view>("recall"),
        std::optional<std::string_view>("disk-recall"), std::optional<std::string_view>(""),
        std::optional<std::string_view>("Harness-Recall")}) {
    EXPECT_FALSE(is_recall_harness_mode(mode)) << mode.value_or("<none>");
  }
}

HarnessRecallRequest deepseek_request(std::uint64_t messages, std::uint64_t body_bytes,
                                      bool tools) {
  return {std::nullopt, ClientHarness::deepseek_harness, true, true, messages, body_bytes, tools};
}

TEST(CheckDeepseekHarnessRecall, SizeRule) {
  struct Case {
    std::uint64_t messages;
    std::uint64_t body_bytes;
    bool tools;
    bool expected;
  };
  const Case cases[] = {
      {31, 65'535, false, false}, {32, 100, false, true},   {2, 100, true, true},
      {1, 100, true, false},      {1, 65'536, false, true}, {0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.messages << " messages, " << c.body_bytes << " bytes");
    EXPECT_EQ(check_deepseek_harness_recall(deepseek_request(c.messages, c.body_bytes, c.tools)),
              c.expected);
  }
}

TEST(CheckDeepseekHarnessRecall, OnlyForTheDeepSeekHarnessOnTheLocalModelOverLoopback) {
  const HarnessRecallRequest large = deepseek_request(32, 70'000, true);
  ASSERT_TRUE(check_deepseek_harness_recall(large));
  for (const char* mode : {"recall", "adaptive"}) {
    HarnessRecallRequest request = large;
    request.mode = mode;
    EXPECT_TRUE(check_deepseek_harness_recall(request)) << mode;
  }
  for (const char* mode : {"archive", "harness-recall", "off", ""}) {
    HarnessRecallRequest request = large;
    request.mode = mode;
    EXPECT_FALSE(check_deepseek_harness_recall(request)) << mode;
  }
  HarnessRecallRequest remote = large;
  remote.loopback = false;
  HarnessRecallRequest other_model = large;
  other_model.local_model = false;
  HarnessRecallRequest hermes = large;
  hermes.harness = ClientHarness::hermes;
  for (const auto& request : {remote, other_model, hermes}) {
    EXPECT_FALSE(check_deepseek_harness_recall(request));
  }
}

}  // namespace
}  // namespace vellumo::agents

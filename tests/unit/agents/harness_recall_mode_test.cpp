// Harness-bound recall modes and the DeepSeek Harness size rule.
#include "agents/harness_recall_mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "chat/intake/sliding_mode.h"

namespace vellumo::agents {
namespace {

using chat::SlidingMode;

// Every mode the header can name, and no mode.
constexpr std::optional<SlidingMode> kEveryMode[] = {std::nullopt,
                                                     SlidingMode::archive,
                                                     SlidingMode::adaptive,
                                                     SlidingMode::recall,
                                                     SlidingMode::disk_recall,
                                                     SlidingMode::opencode_recall,
                                                     SlidingMode::harness_recall};

// Gives a failure message a readable mode. The empty case is handled first because dereferencing
// an empty optional is undefined.
std::string_view name_of(std::optional<SlidingMode> mode) {
  return mode ? chat::sliding_mode_name(*mode) : "<none>";
}

TEST(IsRecallHarnessMode, OnlyTheTwoHarnessBoundModes) {
  for (const auto mode : kEveryMode) {
    // An empty optional compares unequal to an enumerator, so having no mode counts as not bound.
    // A mode added to kEveryMode is expected to be unbound unless it is named here too.
    const bool bound = mode == SlidingMode::harness_recall || mode == SlidingMode::opencode_recall;
    EXPECT_EQ(is_recall_harness_mode(mode), bound) << name_of(mode);
  }
}

// A request that meets the conditions on mode, harness, local model and loopback, so that only the
// two sizes and the tools flag decide the answer.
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
  // The rows sit on both sides of each limit. 32 messages are enough at 100 bytes, and 65,536
  // bytes are enough with one message, while 31 messages with 65,535 bytes miss both. Tools lower
  // the message limit to 2, so one small message with tools is still refused.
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
  // The starting request has to pass, or the refusals below would prove nothing about the one
  // field each of them changes.
  ASSERT_TRUE(check_deepseek_harness_recall(large));
  for (const auto mode : kEveryMode) {
    HarnessRecallRequest request = large;
    request.mode = mode;
    // A large request does not override an explicit choice: archive, disk_recall and both
    // harness-bound modes are refused at the same size.
    const bool allowed = !mode || mode == SlidingMode::recall || mode == SlidingMode::adaptive;
    EXPECT_EQ(check_deepseek_harness_recall(request), allowed) << name_of(mode);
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

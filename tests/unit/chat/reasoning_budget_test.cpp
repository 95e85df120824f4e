// The thinking budget written into a coding agent's tool turn.
#include "chat/rewriting/reasoning_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumo::chat {
namespace {

using nlohmann::json;

struct BudgetCase {
  std::string name;
  json body;
  std::uint32_t max_tokens;
  bool enabled;
  // Lowers the cap to 1024 but keeps the quarter rule: 2000 output tokens still give 500.
  bool small_budget;
  std::optional<std::uint32_t> expected;
};

// One entry is enough for a tool turn; an empty array or a string in its place gets no budget.
const json kTools = json::array({{{"type", "function"}}});

// A null effort leaves the key out instead of storing null. Other JSON types are stored as given,
// which is how a row can pass the number 3 as an effort that is not text.
json tool_turn(const json& effort) {
  json body = {{"tools", kTools}, {"messages", json::array()}};
  if (!effort.is_null()) {
    body["reasoning_effort"] = effort;
  }
  return body;
}

// Works on its own copy of the body, so it can be nested inside a table row, and overwrites a key
// that is already there.
json with(json body, const char* name, const json& value) {
  body[name] = value;
  return body;
}

class ApplyReasoningBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ApplyReasoningBudgetTest, WritesTheBudgetItAnswers) {
  const BudgetCase& c = GetParam();
  json body = c.body;
  EXPECT_EQ(apply_reasoning_budget(body, c.max_tokens, c.enabled, c.small_budget), c.expected);
  // Built from the untouched input, so a row without a budget also demands that the body was left
  // exactly as it was, including a budget the client had set.
  json expected_body = c.body;
  if (c.expected) {
    expected_body["reasoning_budget_tokens"] = *c.expected;
  }
  EXPECT_EQ(body, expected_body);
}

// The budget is the smaller of a quarter of the output limit and a cap that depends on the effort.
// For high, 8000 / 4 = 2000 stays below the cap, while 20000 / 4 = 5000 is cut to 4096. An output
// limit of 1024 is just enough and gives 256; 1023 gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Turns, ApplyReasoningBudgetTest,
    ::testing::Values(
        BudgetCase{"HighCapped", tool_turn("high"), 20000, true, false, 4096},
        BudgetCase{"HighQuarterOfOutput", tool_turn("high"), 8000, true, false, 2000},
        BudgetCase{"XhighCapped", tool_turn("xhigh"), 40000, true, false, 8192},
        BudgetCase{"LowCapped", tool_turn("low"), 20000, true, false, 1024},
        BudgetCase{"SmallBudgetCapsHigh", tool_turn("xhigh"), 40000, true, true, 1024},
        BudgetCase{"SmallBudgetQuarterOfOutput", tool_turn("high"), 2000, true, true, 500},
        BudgetCase{"OutputFloorAccepted", tool_turn("high"), 1024, true, false, 256},
        BudgetCase{"MediumGetsNothing", tool_turn("medium"), 20000, true, false, std::nullopt},
        BudgetCase{"NoEffortGetsNothing", tool_turn(nullptr), 20000, true, true, std::nullopt},
        BudgetCase{"EffortNotText", tool_turn(3), 20000, true, false, std::nullopt},
        BudgetCase{"Disabled", tool_turn("high"), 20000, false, false, std::nullopt},
        BudgetCase{"OutputBelowFloor", tool_turn("high"), 1023, true, false, std::nullopt},
        BudgetCase{"NoTools", with(tool_turn("high"), "tools", json::array()), 20000, true, false,
                   std::nullopt},
        BudgetCase{"ToolsNotArray", with(tool_turn("high"), "tools", "x"), 20000, true, false,
                   std::nullopt},
        BudgetCase{"ClientReasoningBudget",
                   with(tool_turn("high"), "reasoning_budget_tokens", 50), 20000, true, false,
                   std::nullopt},
        BudgetCase{"ClientThinkingBudget", with(tool_turn("high"), "thinking_budget_tokens", 50),
                   20000, true, false, std::nullopt}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
}  // namespace vellumo::chat

// The context budget: the reserve raised to 512 and cut below the window, the headroom, the room,
// the trigger whose product stops at the 32-bit maximum, and the action at each boundary.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/continuity/context_budget.h"

namespace vellumo::agents {
namespace {

struct BudgetRow {
  std::uint32_t window, prompt, requested_reserve;
  std::uint32_t reserve, headroom, available, trigger;
  std::string action;
};

class ContextBudgetRowTest : public ::testing::TestWithParam<BudgetRow> {};

TEST_P(ContextBudgetRowTest, GivesEveryMember) {
  const auto& row = GetParam();
  const nlohmann::json expected = {{"action", row.action},
                                   {"available_prompt_tokens", row.available},
                                   {"checkpoint_trigger_tokens", row.trigger},
                                   {"prompt_tokens", row.prompt},
                                   {"reserved_output_tokens", row.reserve},
                                   {"safety_headroom_tokens", row.headroom},
                                   {"worker_context_tokens", row.window}};
  EXPECT_EQ(context_budget(row.window, row.prompt, row.requested_reserve), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ContextBudgetRowTest,
    ::testing::Values(
        BudgetRow{65536, 10000, 4096, 4096, 6553, 54887, 41165, "continue"},
        BudgetRow{65536, 50000, 4096, 4096, 6553, 54887, 41165, "checkpoint_and_compact"},
        BudgetRow{4096, 2303, 100, 512, 512, 3072, 2304, "continue"},
        BudgetRow{4096, 2304, 100, 512, 512, 3072, 2304, "checkpoint_and_compact"},
        BudgetRow{4096, 3072, 100, 512, 512, 3072, 2304, "rotate_or_compact_before_request"},
        BudgetRow{16384, 0, 0, 512, 1638, 14234, 10675, "continue"},
        BudgetRow{1000, 0, 4096, 999, 512, 0, 0, "rotate_or_compact_before_request"},
        BudgetRow{0, 0, 0, 0, 512, 0, 0, "rotate_or_compact_before_request"},
        // The smallest windows that leave no room, and one token of it.
        BudgetRow{1024, 0, 512, 512, 512, 0, 0, "rotate_or_compact_before_request"},
        BudgetRow{1025, 0, 512, 512, 512, 1, 0, "checkpoint_and_compact"},
        // The trigger's product stops at the 32-bit maximum.
        BudgetRow{4'294'967'295u, 0, 512, 512, 429'496'729, 3'865'470'054u, 42'949'672,
                  "continue"}));

TEST(ContextBudgetTest, MembersComeInAscendingKeyOrder) {
  EXPECT_EQ(context_budget(65536, 10000, 4096).dump(),
            R"({"action":"continue","available_prompt_tokens":54887,)"
            R"("checkpoint_trigger_tokens":41165,"prompt_tokens":10000,)"
            R"("reserved_output_tokens":4096,"safety_headroom_tokens":6553,)"
            R"("worker_context_tokens":65536})");
}

}  // namespace
}  // namespace vellumo::agents

// The window strategies against a counter that answers each candidate by its byte length: the
// offload ladder with short tool results, and when the compact window does not apply.
#include "context/selection/offload_ladder.h"

#include <gtest/gtest.h>

#include <string>

#include "context/compaction/compact_window.h"
#include "unit/context/compaction_messages.h"

namespace vellumo::context {
namespace {

using namespace compaction_test;
using Kind = ContextBudgetError::Kind;

// One user turn of ten tool calls with 900-byte results: nothing to evict, nothing to cut.
json one_long_turn() {
  json messages = json::array({user("go")});
  for (int i = 0; i < 10; ++i) {
    const std::string id = "c" + std::to_string(i);
    messages.push_back(calls({call(id, "read", "{}")}));
    messages.push_back(result(id, std::string(900, 'o')));
  }
  messages.push_back(answer("done"));
  return request_of(messages);
}

TEST(OffloadLadder, ToolResultsUnder1024BytesChangeNoRungAndEndInProtectedContextTooLarge) {
  ByteCounted counted;
  const PlanResult plan =
      fit_window_with_tool_offload(one_long_turn(), 6000, 1000, true, false, true, counted.context);
  EXPECT_EQ(plan, PlanResult(std::unexpected(SlidingPlanError::sliding(
                      ContextBudgetError::of(Kind::ProtectedContextTooLarge)))));
  for (const std::string& body : counted.counter->bodies) {
    EXPECT_EQ(body.find("tool-result excerpt"), std::string::npos);
  }
}

TEST(OffloadLadder, LongToolResultsAreCutUntilTheWindowFitsAndTheOriginalsAreReported) {
  json request = one_long_turn();
  for (auto& message : request["messages"]) {
    if (message["role"] == "tool") message["content"] = std::string(20000, 'o');
  }
  ByteCounted counted;
  const PlanResult plan =
      fit_window_with_tool_offload(request, 60000, 1000, true, false, true, counted.context);
  ASSERT_TRUE(plan) << debug_form(plan.error());
  ASSERT_FALSE(plan->offloaded.empty());
  for (const IndexedMessage& offloaded : plan->offloaded) {
    EXPECT_EQ(offloaded.message, request["messages"][offloaded.index]);
  }
  EXPECT_NE(to_string(plan->request).find("tool-result excerpt"), std::string::npos);
}

TEST(CompactWindow, DoesNotApplyToARequestThatFitsOrHasNoLongReasoning) {
  ByteCounted counted;
  EXPECT_EQ(plan_compact_window(one_long_turn(), 1'000'000, 1000, false, nullptr, counted.context),
            CompactWindow(std::nullopt));
  EXPECT_EQ(counted.counter->bodies.size(), 1u);
  EXPECT_EQ(plan_compact_window(one_long_turn(), 6000, 1000, false, nullptr, counted.context),
            CompactWindow(std::nullopt));
}

}  // namespace
}  // namespace vellumo::context

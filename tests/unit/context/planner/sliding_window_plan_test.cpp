// The sliding window plan against a counter that answers each candidate by its byte length: a
// scoped conversation that fits the budget is still kept inside the working window.
#include "context/planner/sliding_window_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "context/selection/offload_ladder.h"
#include "unit/context/compaction_messages.h"

namespace vellumo::context {
namespace {

using namespace compaction_test;

// Twenty user turns of 5000 bytes each: 100000 tokens at a byte a token.
json long_conversation() {
  json messages = json::array();
  for (int i = 0; i < 20; ++i) {
    messages.push_back(user("turn " + std::to_string(i) + " " + std::string(4000, 'u')));
    messages.push_back(answer(std::string(1000, 'a')));
  }
  return request_of(messages);
}

TEST(SlidingWindowPlan, AScopedHarnessConversationIsKeptInsideTheWorkingWindow) {
  const json request = long_conversation();
  ByteCounted fitting;
  const PlanResult fitted =
      fit_window_with_tool_offload(request, 200000, 1000, true, false, true, fitting.context);
  ASSERT_TRUE(fitted) << debug_form(fitted.error());
  EXPECT_TRUE(fitted->archived.empty());  // the whole conversation fits the budget
  ByteCounted counted;
  const PlanResult plan =
      plan_sliding_window(request, 200000, 1000, true, false, true, true, counted.context);
  ASSERT_TRUE(plan) << debug_form(plan.error());
  EXPECT_LE(plan->input_tokens_after + 1000 + 1024, 42984u);
  EXPECT_EQ(plan->output_tokens, 1000u);
  ASSERT_FALSE(plan->archived.empty());
  EXPECT_EQ(plan->archived.front().index, 2u);  // the first user turn stays
  for (const IndexedMessage& archived : plan->archived) {
    EXPECT_EQ(archived.message, request["messages"][archived.index]);
  }
}

TEST(SlidingWindowPlan, WithoutAScopeTheFittedWindowIsTheAnswer) {
  const json request = long_conversation();
  ByteCounted counted;
  const PlanResult plan =
      plan_sliding_window(request, 200000, 1000, true, false, false, true, counted.context);
  ASSERT_TRUE(plan) << debug_form(plan.error());
  EXPECT_TRUE(plan->archived.empty());
  EXPECT_EQ(plan->request, request);
}

}  // namespace
}  // namespace vellumo::context

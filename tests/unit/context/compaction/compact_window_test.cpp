// The compact window against a counter that answers each candidate by its byte length: what a
// prior plan makes it do (batch recovery, turn compaction, the prior plan's positions first),
// and the turn compaction of very long histories of tool-calling answers.
#include "context/compaction/compact_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "unit/context/compaction_messages.h"

namespace vellumo::context {
namespace {

using namespace compaction_test;
using Indices = std::vector<std::uint64_t>;

std::string describe(const CompactWindow& window) {
  if (!window) return debug_form(window.error());
  return *window ? "plan" : "not applicable";
}

std::uint32_t bytes_of(const json& request) {
  return static_cast<std::uint32_t>(to_compact(request).size());
}

// Whether one of the plan's messages is an assistant record starting with `prefix`.
bool holds_record(const SlidingPlan& plan, const std::string& prefix) {
  for (const json& message : plan.request["messages"]) {
    if (message["role"] == "assistant" && message["content"].is_string() &&
        message["content"].get<std::string>().starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

// The start, four completed tool batches of 6000-byte results at 1..8, the protected tail.
json batch_conversation() {
  json messages = json::array({user("go")});
  for (const std::string id : {"c1", "c2", "c3", "c4"}) {
    messages.push_back(calls({call(id, "read", "{}")}));
    messages.push_back(result(id, std::string(6000, 'o')));
  }
  add_recent_turns(messages, 8);
  return request_of(std::move(messages));
}

// What the compact window answers: not applicable, or a plan with its positions and the
// record it carries.
struct Expected {
  bool applies = true;
  Indices archived;
  const char* record = nullptr;
};

// Checks `window` against `expected`; a plan's archived messages are those of `request`.
void expect_window(const CompactWindow& window, const Expected& expected, const json& request) {
  ASSERT_TRUE(window) << describe(window);
  ASSERT_EQ(window->has_value(), expected.applies) << describe(window);
  if (!expected.applies) return;
  const SlidingPlan& plan = **window;
  EXPECT_EQ(archived_indices(plan), expected.archived);
  EXPECT_TRUE(holds_record(plan, expected.record)) << to_compact(plan.request);
  for (const IndexedMessage& archived : plan.archived) {
    EXPECT_EQ(archived.message, request["messages"][archived.index]) << archived.index;
  }
}

struct PriorCase {
  const char* name;
  std::optional<PriorPlan> prior;
  Expected expected;
};

TEST(CompactWindow, APriorBatchRecoveryIsRepeatedByTheStrategyThatMadeIt) {
  const PriorCase cases[] = {
      // Batch archiving from the prior plan's three batches, all in the first round (rounds of
      // one batch more would stop at two).
      {"BatchRecoveryArchivesThePriorBatchesFirst",
       PriorPlan{.archived_indices = {1, 2, 3, 4, 5, 6}, .batch_recovery = true},
       {.archived = {1, 2, 3, 4, 5, 6},
        .record = "[Vellumo historical completed tool batch group: 3 batches, 6 original "}},
      // Turn compaction after a recovery that archived assistant text: one record group of
      // the four chains.
      {"RecoveryOfAssistantTextCompactsTurns",
       PriorPlan{.archived_indices = {1, 2},
                 .message_count = 25,
                 .batch_recovery = true,
                 .archived_assistant_text = true},
       {.archived = {1, 2, 3, 4, 5, 6, 7, 8},
        .record = "[Vellumo historical completed tool batch group: 4 records, 8 original "}},
      // No recovery: the condensation finds no long reasoning, so nothing applies.
      {"APlanThatWasNoRecoveryIsNotRepeated",
       PriorPlan{.archived_indices = {1, 2, 3, 4}},
       {.applies = false}},
      {"WithoutAPriorPlanNothingApplies", std::nullopt, {.applies = false}},
  };
  const json request = batch_conversation();
  for (const PriorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ByteCounted counted;
    expect_window(plan_compact_window(request, 20000, 1000, false, c.prior ? &*c.prior : nullptr,
                                      counted.context),
                  c.expected, request);
  }
}

// Five old turns whose answers carry 3000 bytes of reasoning, two recent ones, the question.
json reasoning_conversation(std::size_t question_bytes) {
  json messages = json::array();
  for (int turn = 0; turn < 7; ++turn) {
    messages.push_back(user(std::string(question_bytes, static_cast<char>('a' + turn))));
    json reply = answer("answer " + std::to_string(turn));
    reply["reasoning_content"] = std::string(3000, static_cast<char>('k' + turn));
    messages.push_back(std::move(reply));
  }
  messages.push_back(user("What next?"));
  return request_of(std::move(messages));
}

struct PriorWindowCase {
  const char* name;
  std::size_t question_bytes;
  std::uint32_t token_budget;
  Indices prior_archived;
  Indices archived;
};

// A prior plan that was no batch recovery names the positions window selection removes first;
// its selection is taken only when it removes as many messages and keeps 24576 input tokens.
TEST(CompactWindow, ThePriorPlansPositionsLeaveFirstWhenTheWindowStaysLargeEnough) {
  const PriorWindowCase cases[] = {
      {"ThePriorTurnLeavesInsteadOfTheOldest", 5200, 100000, {4, 5}, {4, 5}},
      {"BelowTheFloorTheOldestTurnLeaves", 2000, 22000, {4, 5}, {2, 3}},
      {"APriorPositionThatSplitsATurnIsPassedOver", 5200, 100000, {4}, {2, 3}},
  };
  for (const PriorWindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const json request = reasoning_conversation(c.question_bytes);
    const PriorPlan prior{.archived_indices = c.prior_archived};
    ByteCounted counted;
    const CompactWindow window =
        plan_compact_window(request, c.token_budget, 1000, false, &prior, counted.context);
    ASSERT_TRUE(window && *window) << describe(window);
    const SlidingPlan& plan = **window;
    EXPECT_EQ(archived_indices(plan), c.archived);
    for (const IndexedMessage& archived : plan.archived) {
      EXPECT_EQ(archived.message, request["messages"][archived.index]) << archived.index;
    }
    EXPECT_LE(plan.input_tokens_after + 1000 + 1024, working_window(c.token_budget, 1000));
    EXPECT_FALSE(plan.offloaded.empty());  // the remaining old reasoning was condensed
  }
}

// The start, `answers` tool-calling answers (text beside one call, 3000-byte results), then
// eight short answered turns: the protected tail.
json tool_calling_history(int answers, std::size_t tail_bytes = 20) {
  json messages = json::array({user("go")});
  for (int i = 0; i < answers; ++i) {
    const std::string id = "c" + std::to_string(i);
    json reply = calls({call(id, "read", "{}")});
    reply["content"] = "Reading part " + std::to_string(i) + ".";
    messages.push_back(std::move(reply));
    messages.push_back(result(id, std::string(3000, 'o')));
  }
  add_recent_turns(messages, 8, tail_bytes);
  return request_of(std::move(messages));
}

struct LongHistoryCase {
  const char* name;
  int answers;
  std::uint32_t token_budget;
  std::uint32_t output_target;
  std::size_t tail_bytes;
  Expected expected;
};

// Turn compaction answers a history over twice the budget with 16 or more tool-calling
// answers only when it grants the whole output; no room lets the later steps run (which find
// no long reasoning here), any other error is the answer.
TEST(CompactWindow, AHistoryOverTwiceTheBudgetIsCompactedWhenTheWholeOutputFits) {
  const LongHistoryCase cases[] = {
      {"SixteenAnswersAreCompacted",
       16,
       20000,
       1000,
       20,
       {.archived = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},
        .record = "[Vellumo historical completed tool batch group: 16 records, 32 original "}},
      {"FifteenAnswersAreNotALongHistory", 15, 20000, 1000, 20, {.applies = false}},
      {"AtMostTwiceTheBudgetIsNotALongHistory", 16, 30000, 1000, 20, {.applies = false}},
      {"APlanWithLessOutputIsDropped", 16, 20000, 19000, 20, {.applies = false}},
      {"NoRoomGoesOn", 16, 20000, 1000, 2500, {.applies = false}},
  };
  for (const LongHistoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    json request = tool_calling_history(c.answers, c.tail_bytes);
    request["max_tokens"] = c.output_target;  // as the planner hands it over
    ByteCounted counted;
    const CompactWindow window = plan_compact_window(request, c.token_budget, c.output_target,
                                                     false, nullptr, counted.context);
    expect_window(window, c.expected, request);
    if (window && *window) {
      EXPECT_EQ((*window)->output_tokens, c.output_target);
    }
  }
}

TEST(CompactWindow, ACountFailureOfTheLongHistoryCompactionIsTheAnswer) {
  const json request = tool_calling_history(16);
  ByteCounted counted;
  counted.counter->answers = {bytes_of(request), std::unexpected(ContextBudgetError::http(500))};
  const CompactWindow window =
      plan_compact_window(request, 20000, 1000, false, nullptr, counted.context);
  EXPECT_EQ(window, CompactWindow(
                        std::unexpected(SlidingPlanError::sliding(ContextBudgetError::http(500)))));
}

}  // namespace
}  // namespace vellumo::context

// Completed tool batch archiving against a counter that answers each candidate by its byte
// length: groups and their limits, the rounds, the originals in `archived`, and no room.
#include "context/compaction/tool_batch_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/context/compaction_messages.h"

namespace vellumo::context {
namespace {

using namespace compaction_test;
using Kind = ContextBudgetError::Kind;

// Conversations are assembled from tool batches, user messages and a recent tail, then archived,
// and the tests check the records that take the place of the batches. Some read the resulting
// request at fixed positions, others look at the bodies handed to the counter, which show the
// rounds one by one. A batch is one call and one result here, so n archived batches appear as 2n
// original messages. These limits serve the tests that call the archiving directly; the retry test
// passes none.
constexpr BatchLimits kTightLimits{128, 2048, 1024};
constexpr BatchLimits kWideLimits{8192, 16384, 8192};

std::string describe(const PlanResult& result) {
  return result ? "plan" : debug_form(result.error());
}

void add_batch(json& messages, const std::string& id, std::size_t bytes) {
  messages.push_back(calls({call(id, "read", "{}")}));
  messages.push_back(result(id, std::string(bytes, 'o')));
}

// Needs a plan that holds a value, so callers assert that first; the conversion to a string throws
// if the content is not one.
std::string content_at(const PlanResult& plan, std::size_t at) {
  return plan->request["messages"][at]["content"];
}

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// Before: start at 0, three batches at 1 to 6, user message at 7, fourth batch at 8 and 9. After:
// start at 0, group record at 1, the user message at 2, a single record at 3.
TEST(ToolBatchArchive, AdjacentBatchesFormOneGroupAUserMessageSplitsThemAndOriginalsAreKept) {
  json messages = json::array({user("go")});
  for (const std::string id : {"c1", "c2", "c3"}) add_batch(messages, id, 2000);
  messages.push_back(user("and the next one"));
  add_batch(messages, "c4", 2000);
  add_recent_turns(messages, 8);
  const json request = request_of(messages);
  ByteCounted counted;
  const PlanResult plan = archive_completed_tool_batches(request, 1'000'000, 1000, nullptr, true,
                                                         kTightLimits, counted.context);
  ASSERT_TRUE(plan) << describe(plan);
  EXPECT_TRUE(content_at(plan, 1).starts_with(
      "[Vellumo historical completed tool batch group: 3 batches, 6 original messages"));
  EXPECT_EQ(plan->request["messages"][2], messages[7]);
  EXPECT_TRUE(content_at(plan, 3).starts_with("[Vellumo historical completed tool batch; "));
  ASSERT_EQ(plan->archived.size(), 8u);
  for (const IndexedMessage& archived : plan->archived) {
    EXPECT_EQ(archived.message, messages[archived.index]) << archived.index;
  }
  EXPECT_EQ(plan->output_tokens, 1000u);
}

TEST(ToolBatchArchive, FortyBatchesArchiveThreeMoreEachRound) {
  json messages = json::array();
  for (int i = 0; i < 40; ++i) {
    // A user message before each batch keeps neighbours from merging into a group, so the number
    // of single records equals the number of archived batches.
    messages.push_back(user("step " + std::to_string(i)));
    add_batch(messages, "c" + std::to_string(i), 3000);
  }
  add_recent_turns(messages, 8);
  ByteCounted counted;
  const PlanResult plan = archive_completed_tool_batches(
      request_of(messages), 1'000'000, 1000, nullptr, false, kWideLimits, counted.context);
  ASSERT_TRUE(plan) << describe(plan);
  const auto& bodies = counted.counter->bodies;
  ASSERT_GE(bodies.size(), 4u);
  for (std::size_t round = 0; round < bodies.size(); ++round) {
    // Body 0 is the request with nothing archived and has no record; body 3 must hold 9. The
    // semicolon keeps group records out of the count.
    EXPECT_EQ(occurrences(bodies[round], "completed tool batch;"), 3 * round) << round;
  }
  // The first body archived nothing, hence the minus one: 4 bodies give 2 * 3 * 3 = 18 messages.
  EXPECT_EQ(plan->archived.size(), 2 * 3 * (bodies.size() - 1));
}

TEST(ToolBatchArchive, ThirtyThreeAdjacentBatchesArchivedTogetherGiveAGroupOf32AndOneRecord) {
  json messages = json::array({user("go")});
  for (int i = 0; i < 33; ++i) add_batch(messages, "c" + std::to_string(i), 100);
  add_recent_turns(messages, 8, 6000);  // the tail alone is over the 40960 target
  ByteCounted counted;
  const PlanResult plan = archive_completed_tool_batches(
      request_of(messages), 1'000'000, 1000, nullptr, false, kWideLimits, counted.context);
  ASSERT_TRUE(plan) << describe(plan);
  EXPECT_TRUE(content_at(plan, 1).starts_with(
      "[Vellumo historical completed tool batch group: 32 batches, 64 original messages"));
  EXPECT_TRUE(content_at(plan, 2).starts_with("[Vellumo historical completed tool batch; "));
  EXPECT_EQ(plan->archived.size(), 66u);
}

// Three calls and four answers are seven assistant messages, too few to leave a batch outside the
// protected tail. The results alone hold 9000 bytes against a budget of 4000, so the request
// cannot pass as it stands either.
TEST(ToolBatchArchive, SevenAssistantMessagesGiveNoBatchWithEitherLimitSet) {
  json messages = json::array({user("go")});
  for (int i = 0; i < 3; ++i) add_batch(messages, "c" + std::to_string(i), 3000);
  add_recent_turns(messages, 4);
  ByteCounted counted;
  const PlanResult plan = archive_tool_batches_with_retry(request_of(messages), 4000, 1000, nullptr,
                                                          false, counted.context);
  EXPECT_EQ(plan, PlanResult(std::unexpected(SlidingPlanError::sliding(
                      ContextBudgetError::of(Kind::ProtectedContextTooLarge)))));
  EXPECT_EQ(counted.counter->bodies.size(), 1u);  // one count, remembered for the second set
}

}  // namespace
}  // namespace vellumo::context

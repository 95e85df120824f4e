// Turn compaction against a counter that answers each candidate by its byte length (or a
// scripted count): the budget cases, the ladder's choice among candidates, cancellation, and
// the strategies around it.
#include "context/compaction/turn_compaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_write.h"
#include "context/compaction/turn_compaction_strategies.h"
#include "unit/context/compaction_messages.h"

namespace vellumo::context {
namespace {

using namespace compaction_test;
using Kind = ContextBudgetError::Kind;

// The tests drive turn compaction directly and through the strategies built on it, and compare
// whole results: the plan or the budget error, the archived positions, the output granted and the
// number of counts made. Budgets are set against the byte length of the request or against
// scripted counts, and the arithmetic throughout is budget minus input minus a reserve of 1024,
// which gives the room for output. Scripted answers are consumed in the order of the counts, so
// they depend on the order in which candidates are tried.
std::string describe(const PlanResult& result) {
  return result ? "plan" : debug_form(result.error());
}

PlanResult budget_failure(Kind kind) {
  return std::unexpected(SlidingPlanError::sliding(ContextBudgetError::of(kind)));
}

// Measures the compact form, the same length the byte counter answers with, so that budgets can be
// placed a known distance above the input.
std::uint32_t bytes_of(const json& request) {
  return static_cast<std::uint32_t>(to_compact(request).size());
}

// The start, a plain answer (1), one finished chain (2, 3) and its answer (4), then the
// protected recent tail; the last user message is at 19 of 21 messages.
json chain_conversation() {
  json messages = json::array({user("start the task"), answer("an early plain answer"),
                               calls({call("c1", "ls", "{}")}),
                               result("c1", std::string(4000, 'x')), answer("listed")});
  add_recent_turns(messages, 8);
  return request_of(std::move(messages), 1000);
}

TEST(TurnCompaction, SevenAssistantMessagesLeaveNothingAndTheOutputIsTrimmedInstead) {
  json messages = json::array();
  for (int i = 0; i < 7; ++i) {
    messages.push_back(user("question " + std::to_string(i)));
    messages.push_back(answer(std::string(2000, 'a')));
  }
  const json request = request_of(messages, 4000);
  const std::uint32_t input = bytes_of(request);
  // Leaves room for exactly 2000 output tokens of the 4000 wanted. With an input of 15000, for
  // instance, the budget is 18024 and 18024 - 15000 - 1024 = 2000. Compaction alone has nothing to
  // archive and fails; the strategy around it settles for the smaller output.
  const std::uint32_t budget = input + 1024 + 2000;
  ByteCounted counted;
  EXPECT_EQ(compact_conversation_turns(request, budget, 4000, nullptr, false, counted.context),
            budget_failure(Kind::ProtectedContextTooLarge));
  const PlanResult trimmed =
      compact_turns_or_trim_output(request, budget, 4000, nullptr, counted.context);
  ASSERT_TRUE(trimmed) << describe(trimmed);
  EXPECT_EQ(trimmed->output_tokens, 2000u);
  EXPECT_EQ(trimmed->request["max_tokens"], 2000);
  EXPECT_TRUE(trimmed->archived.empty());
  EXPECT_EQ(trimmed->input_tokens_before, input);
}

TEST(TurnCompaction, ARequestThatFitsComesBackUnchangedWithoutAnOutputLimit) {
  json request = chain_conversation();
  request.erase("max_tokens");
  ByteCounted counted;
  const PlanResult plan =
      compact_turns_or_trim_output(request, 1'000'000, 4000, nullptr, counted.context);
  ASSERT_TRUE(plan) << describe(plan);
  // Equality with the erased request shows that no output limit was written into it; the 4000
  // appear in the plan only. The single count is that of the request itself.
  EXPECT_EQ(plan->request, request);
  EXPECT_EQ(plan->output_tokens, 4000u);
  EXPECT_EQ(counted.counter->bodies.size(), 1u);
}

// The budget of a million rules out size as the reason for the failure, so it comes from the zero
// output alone.
TEST(TurnCompaction, AReserveOfZeroFailsEveryCandidate) {
  ByteCounted counted;
  EXPECT_EQ(compact_conversation_turns(chain_conversation(), 1'000'000, 0, nullptr, false,
                                       counted.context),
            budget_failure(Kind::ProtectedContextTooLarge));
  EXPECT_GT(counted.counter->bodies.size(), 1u);  // candidates were counted and refused
}

TEST(TurnCompaction, AFullOutputCandidateReplacesTheFinishedChainByARecordWithItsOriginals) {
  const json request = chain_conversation();
  ByteCounted counted;
  // The request as it stands leaves 800 of the 1000 output tokens wanted, so a candidate must save
  // at least 200 bytes. The finished chain holds a result of 4000 bytes, and replacing it is
  // enough: the plain answers at 1 and 4 stay.
  const PlanResult plan = compact_conversation_turns(request, bytes_of(request) + 1024 + 800, 1000,
                                                     nullptr, false, counted.context);
  ASSERT_TRUE(plan) << describe(plan);
  EXPECT_EQ(archived_indices(*plan), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(plan->archived[1].message, request["messages"][3]);
  // Messages 0 and 1 are untouched, so the record stands at position 2, where the chain began.
  const std::string record = plan->request["messages"][2]["content"];
  EXPECT_TRUE(
      record.starts_with("[Vellumo historical completed tool batch group: 1 records, 2 "
                         "original messages"))
      << record;
  EXPECT_EQ(plan->request["messages"][0], request["messages"][0]);
  EXPECT_EQ(plan->output_tokens, 1000u);
}

// A prior plan that archived the plain answer at 1 and whose tail kept the reasoning of 20.
PriorPlan extendable_prior() {
  // The numbers agree with the chain conversation: 21 messages, last user message at 19, and an
  // archived run of message 1 that ends before 2.
  return {.archived_indices = {1},
          .tail_layout =
              TailLayout{.kept_reasoning = {20}, .archived_run_ends = {2}, .last_user_index = 19},
          .message_count = 21,
          .batch_recovery = true,
          .archived_assistant_text = true};
}

TEST(TurnCompaction, AnExtensionPassWithFullOutputIsTakenOnlyAtOrBelowTheSoftInputTarget) {
  struct Case {
    std::uint32_t extension_count;
    std::vector<std::uint64_t> archived;
    std::uint32_t input_after;
  };
  // The counts answer the request, the extension and the chain-only candidate in turn. At 41000
  // the extension is over the target of 40960 and the 30000 candidate is taken; at exactly 40960
  // the extension wins. Both leave far more than 1000 output tokens in a budget of 200000, so the
  // output does not decide.
  const Case cases[] = {{41000, {2, 3}, 30000}, {40960, {1, 2, 3, 4}, 40960}};
  const PriorPlan prior = extendable_prior();
  for (const Case& c : cases) {
    ByteCounted counted;
    counted.counter->answers = {100000u, c.extension_count, 30000u};
    const PlanResult plan = compact_conversation_turns(chain_conversation(), 200000, 1000, &prior,
                                                       false, counted.context);
    ASSERT_TRUE(plan) << describe(plan);
    EXPECT_EQ(archived_indices(*plan), c.archived) << c.extension_count;
    EXPECT_EQ(plan->input_tokens_after, c.input_after);
  }
}

TEST(TurnCompaction, OfCandidatesWithEqualReducedOutputTheEarlierPassWins) {
  ByteCounted counted;
  counted.counter->answers = {40000u};
  // Every later count is 40000 too, so each candidate ends with the same 50000 - 40000 - 1024 =
  // 8976 output tokens, below the 10000 wanted, and only the order of the passes can decide.
  counted.counter->repeat_last = true;
  const PlanResult plan = compact_conversation_turns(chain_conversation(), 50000, 10000, nullptr,
                                                     false, counted.context);
  ASSERT_TRUE(plan) << describe(plan);
  EXPECT_EQ(plan->output_tokens, 50000u - 40000u - 1024u);
  EXPECT_EQ(plan->request["max_tokens"], 50000 - 40000 - 1024);
  EXPECT_EQ(archived_indices(*plan), (std::vector<std::uint64_t>{2, 3}));  // the chain-only pass
}

// Sets the cancel flag after `calls` counts.
class CancellingCounter final : public NativeCounter {
 public:
  CancellingCounter(std::shared_ptr<std::atomic<bool>> cancel, std::size_t calls)
      : cancel_(std::move(cancel)), calls_(calls) {}
  // The count that sets the flag still returns a normal number, so the cancellation can be noticed
  // only through the flag, not through a failed count.
  NativeCount count(const NativeCountCall&) override {
    if (++made_ == calls_) cancel_->store(true);
    return 40000u;
  }

 private:
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::size_t calls_;
  std::size_t made_ = 0;
};

TEST(TurnCompaction, ACancelledCountInTheThirdPassDropsTheSecondPassCandidate) {
  ByteCounted counted;
  // The request, then the second pass's candidate and its recount with the reduced output.
  counted.context.counter = std::make_shared<CancellingCounter>(counted.cancel, 3);
  // By then the second pass has a usable candidate with 8976 output tokens; a cancelled run must
  // still answer with the error instead of that plan.
  EXPECT_EQ(compact_conversation_turns(chain_conversation(), 50000, 10000, nullptr, false,
                                       counted.context),
            budget_failure(Kind::Cancelled));
}

TEST(TurnCompaction, ForOutputRoomAPreviousPlanWithEnoughOutputIsReturnedUntouched) {
  // The 9000 tokens are less than the 16384 asked for below, yet they count as enough. The empty
  // list of bodies proves that the decision was made without counting.
  const SlidingPlan previous{.request = chain_conversation(), .output_tokens = 9000};
  ByteCounted counted;
  const PlanResult plan =
      compact_turns_for_output_room(chain_conversation(), 50000, 16384, previous, counted.context);
  EXPECT_EQ(plan, PlanResult(previous));
  EXPECT_TRUE(counted.counter->bodies.empty());
}

TEST(TurnCompaction, AggressiveCompactionNeverAnswersAPlanThatLostAnImagePart) {
  json messages = json::array(
      {{{"role", "user"},
        {"content", json::array({{{"type", "text"}, {"text", "look"}},
                                 {{"type", "image_url"}, {"image_url", {{"url", "data:a"}}}}})}},
       answer("seen")});
  const json request = request_of(messages);
  // The same words as the request but as plain text, without the image part. With one assistant
  // message there is nothing to compact, so the previous plan is the only possible answer, and it
  // is refused.
  SlidingPlan previous{.request = request_of(json::array({user("look"), answer("seen")})),
                       .output_tokens = 1000};
  ByteCounted counted;
  EXPECT_EQ(compact_turns_aggressively(request, 50000, 1000, previous, counted.context),
            budget_failure(Kind::ProtectedContextTooLarge));
  // Only the image part differs from the first attempt, so the changed outcome is due to it alone.
  previous.request = request;
  EXPECT_EQ(compact_turns_aggressively(request, 50000, 1000, previous, counted.context),
            PlanResult(previous));
}

}  // namespace
}  // namespace vellumo::context

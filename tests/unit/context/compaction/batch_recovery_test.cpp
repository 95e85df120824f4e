// Batch recovery: which plans count as one, and the first round of batch archiving after a
// prior batch recovery, which condenses the recent tail as the prior plan did (tail replay).
#include "context/compaction/batch_recovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "context/compaction/tool_batch_archive.h"
#include "unit/context/compaction_messages.h"

namespace vellumo::context {
namespace {

using namespace compaction_test;
using Indices = std::vector<std::uint64_t>;

// Two table-driven tests. The first builds plans by hand and asks two questions of each: whether
// it counts as a batch recovery, and whether it archived assistant text. The second sends one
// fixed conversation of 23 messages through the archiving with a different prior plan per case,
// then reads the result back: which positions were archived, what became of the reasoning at 20,
// and which positions are listed as offloaded. The prior plans name positions of that fixed
// conversation, so a change in its message order means renumbering them and the expected results
// together.
constexpr char kRecordGroupText[] =
    "[Vellumo historical conversation record group: 2 messages] digest";

// The two expectations vary independently: an archived tool call without text makes a recovery
// with no assistant content, while an archived answer behind a user message gives content without
// making a recovery.
struct RecoveryCase {
  const char* name;
  std::vector<IndexedMessage> archived;
  json request_messages;
  bool batch_recovery;
  bool assistant_content;
};

TEST(BatchRecovery, APlanIsOneWhenItArchivedAssistantWorkOrLeftARecordGroup) {
  const json group = answer(kRecordGroupText);
  const RecoveryCase cases[] = {
      {"NothingArchived", {}, json::array({group, user("q")}), false, false},
      {"FirstArchivedIsAnAssistantCall",
       {{1, calls({call("c1", "ls", "{}")})}, {2, user("q")}},
       json::array({user("q")}),
       true,
       false},
      {"FirstArchivedIsAnAnswer", {{1, answer("done")}}, json::array({user("q")}), true, true},
      {"UserTurnWithARecordGroupInTheRequest",
       {{1, user("old")}, {2, answer("old answer")}},
       json::array({user("go"), group, user("q")}),
       true,
       true},
      {"UserTurnWithoutARecordGroup",
       {{1, user("old")}, {2, answer("")}},
       json::array({user("go"), answer("plain"), user("q")}),
       false,
       false},
      {"TheGroupTextFromAUserIsNoRecord",
       {{1, user("old")}, {2, answer("old answer")}},
       json::array({user(kRecordGroupText), user("q")}),
       false,
       true},
      {"AGroupTextInsideAnotherTextIsNoRecord",
       {{1, user("old")}},
       json::array({answer(std::string("Note: ") + kRecordGroupText), user("q")}),
       false,
       false},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SlidingPlan plan{.archived = c.archived, .request = request_of(c.request_messages)};
    EXPECT_EQ(plan_is_batch_recovery(plan), c.batch_recovery);
    EXPECT_EQ(archived_assistant_content(plan.archived), c.assistant_content);
  }
}

// The start, two completed batches (1..4), seven answered turns (5..18, the last answer with
// 3000 bytes of reasoning), the last question (19), then its tool turn: a call whose 3000 bytes
// of reasoning the prior plan kept (20), the result (21) and the answer (22).
json tail_conversation() {
  json messages = json::array({user("go")});
  for (const std::string id : {"c1", "c2"}) {
    messages.push_back(calls({call(id, "read", "{}")}));
    messages.push_back(result(id, std::string(3000, 'o')));
  }
  add_recent_turns(messages, 7);
  // The last message is position 18 at this point, so this must stay between the recent turns and
  // the next question; one step later the reasoning would land on the user message at 19.
  messages.back()["reasoning_content"] = std::string(3000, 'r');
  messages.push_back(user("now finish it"));
  json thinking = calls({call("c9", "write", "{}")});
  thinking["reasoning_content"] = std::string(3000, 'k');
  messages.push_back(std::move(thinking));
  messages.push_back(result("c9", "written"));
  messages.push_back(answer("finished"));
  return request_of(std::move(messages));
}

// A prior batch recovery that archived the first batch and kept the reasoning at 20.
PriorPlan tail_prior() {
  // Positions 1 and 2 are a call and its result, so the prior plan took a whole batch. The count
  // of 23 is the start, 4 batch messages, 14 of recent turns and 4 from the last question on.
  return {.archived_indices = {1, 2},
          .tail_layout = TailLayout{.kept_reasoning = {20}, .last_user_index = 19},
          .message_count = 23,
          .input_tokens_after = 4000,
          .batch_recovery = true};
}

Indices positions(const std::vector<IndexedMessage>& entries) {
  Indices indices;
  for (const IndexedMessage& entry : entries) indices.push_back(entry.index);
  return indices;
}

struct ReplayCase {
  const char* name;
  std::optional<PriorPlan> prior;
  bool archive_all;
  bool reasoning_kept;  // the reasoning at 20 is sent whole, that at 18 condensed
};

TEST(BatchRecovery, TheFirstRoundAfterAStablePriorPlanKeepsTheTailItKept) {
  PriorPlan moved_question = tail_prior();
  // Position 17 holds a user message too, but the last one is at 19, so this layout describes
  // another tail.
  moved_question.tail_layout->last_user_index = 17;
  PriorPlan unstable = tail_prior();
  // Takes the call at 1 without its result at 2, which splits the batch.
  unstable.archived_indices = {1};
  PriorPlan kept_before_question = tail_prior();
  // 18 carries long reasoning as well, but lies before the question at 19, so naming it as kept
  // must not spare it.
  kept_before_question.tail_layout->kept_reasoning = {18};
  PriorPlan without_layout = tail_prior();
  without_layout.tail_layout.reset();
  PriorPlan every_batch = tail_prior();
  every_batch.archived_indices = {1, 2, 3, 4};
  const ReplayCase cases[] = {
      {"TheKeptReasoningIsReplayed", tail_prior(), false, true},
      {"AnotherLastQuestionReplaysNothing", moved_question, false, false},
      {"AnUnstablePriorReplaysNothing", unstable, false, false},
      {"OnlyPositionsAfterTheQuestionAreReplayed", kept_before_question, false, false},
      {"APlanWithoutLayoutReplaysNothing", without_layout, false, false},
      {"ArchivingEveryBatchReplaysNothing", every_batch, true, false},
      {"WithoutAPriorPlanTheTailIsCondensed", std::nullopt, false, false},
  };
  const json request = tail_conversation();
  for (const ReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    ByteCounted counted;
    const PlanResult plan = archive_completed_tool_batches(
        request, 100000, 1000, c.prior ? &*c.prior : nullptr, c.archive_all,
        BatchLimits{8192, 16384, 8192}, counted.context);
    ASSERT_TRUE(plan) << debug_form(plan.error());
    const Indices archived = positions(plan->archived);
    ASSERT_FALSE(archived.empty());
    // The position arithmetic further down relies on the archived run starting right after message
    // 0.
    ASSERT_EQ(archived.front(), 1u);
    for (const IndexedMessage& entry : plan->archived) {
      EXPECT_EQ(entry.message, request["messages"][entry.index]) << entry.index;
    }
    // Position of message 20 once the archived messages gave way to their one record.
    const json& sent = plan->request["messages"][20 - archived.size() + 1];
    // With 1 and 2 archived, message 20 is sent at 20 - 2 + 1 = 19; with 1 to 4 archived, at 17.
    // Matching the calls first proves the right message was found before its reasoning is judged.
    ASSERT_EQ(sent["tool_calls"], request["messages"][20]["tool_calls"]);
    EXPECT_EQ(sent["reasoning_content"] == request["messages"][20]["reasoning_content"],
              c.reasoning_kept);
    // The reasoning at 18 is condensed in every case; a replay spares only the one at 20.
    const Indices offloaded = c.reasoning_kept ? Indices{18} : Indices{18, 20};
    EXPECT_EQ(positions(plan->offloaded), offloaded);
    EXPECT_EQ(plan->output_tokens, 1000u);
  }
}

}  // namespace
}  // namespace vellumo::context

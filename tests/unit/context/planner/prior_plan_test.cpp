// The prior plan of a conversation: recorded per scope after a plan, found again while the
// next request extends the recorded one.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "context/planner/prior_plan.h"

namespace vellumo::context {
namespace {

using nlohmann::json;

// Checks the cache that carries a plan from one request of a conversation to the next. Plans built
// by hand are recorded under a scope and looked up again with an equal, longer, altered or shorter
// request; the result tells what was archived and, for a batch recovery, how the kept messages are
// laid out. Two further functions are tested on single messages: one reads the evidence level from
// record texts, the other recognises the working notes message.
json message(const std::string& role, const std::string& content) {
  return {{"role", role}, {"content", content}};
}

// User messages take the even indices and answers the odd ones. A request with fewer turns is a
// true prefix of one with more.
json request_of(int turns) {
  json messages = json::array();
  for (int turn = 0; turn < turns; ++turn) {
    messages.push_back(message("user", "question " + std::to_string(turn)));
    messages.push_back(message("assistant", "answer " + std::to_string(turn)));
  }
  return {{"messages", messages}, {"model", "m"}};
}

// A plan that archived messages [from, to) of `original` and kept the rest unchanged.
SlidingPlan plan_archiving(const json& original, std::uint64_t from, std::uint64_t to) {
  SlidingPlan plan;
  plan.request = original;
  json& kept = plan.request["messages"];
  kept = json::array();
  for (std::uint64_t i = 0; i < original["messages"].size(); ++i) {
    // The range is half-open, so equal bounds archive nothing; a later test uses that to make an
    // empty plan.
    if (i >= from && i < to) {
      // The stored index is the position in the original request, not in the shortened one.
      plan.archived.push_back({i, original["messages"][i]});
    } else {
      kept.push_back(original["messages"][i]);
    }
  }
  return plan;
}

// GoogleTest builds a new fixture for each test, so a cache poisoned or filled in one test does
// not reach the next.
class PriorPlanTest : public ::testing::Test {
 protected:
  GuardedPriorPlans cache_{"Prior plan cache lock failed"};
};

TEST_F(PriorPlanTest, ARequestThatExtendsTheRecordedOneFindsItsPlanAChangedPrefixDoesNot) {
  const json first = request_of(3);
  record_prior_plan(cache_, "scope-a", first, plan_archiving(first, 2, 4));

  json extended = first;
  extended["messages"].push_back(message("user", "one more"));
  const auto found = lookup_prior_plan(cache_, "scope-a", extended);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->archived_indices, (std::vector<std::uint64_t>{2, 3}));
  // The count is that of the recorded request, 6, and not of the 7 messages in the request used
  // for the lookup.
  EXPECT_EQ(found->message_count, 6u);
  EXPECT_FALSE(found->batch_recovery);
  EXPECT_FALSE(found->tail_layout);

  // Each miss from here on differs from a successful lookup in one respect: an edited old message,
  // added tools, another scope, or fewer messages than were recorded.
  json changed = extended;
  changed["messages"][1]["content"] = "another answer";
  EXPECT_FALSE(lookup_prior_plan(cache_, "scope-a", changed));
  json other_tools = extended;
  other_tools["tools"] = json::array({{{"type", "function"}}});
  EXPECT_FALSE(lookup_prior_plan(cache_, "scope-a", other_tools));
  EXPECT_FALSE(lookup_prior_plan(cache_, "scope-b", extended));
  EXPECT_FALSE(lookup_prior_plan(cache_, "scope-a", request_of(2)));
}

TEST_F(PriorPlanTest, TheSeventeenthScopePushesOutTheOldestAndAnEmptyPlanRemovesItsScope) {
  const json request = request_of(3);
  // Runs 17 times, 0 to 16, one more than the cache holds, so scope-0 has to go.
  for (int scope = 0; scope <= 16; ++scope) {
    record_prior_plan(cache_, "scope-" + std::to_string(scope), request,
                      plan_archiving(request, 2, 4));
  }
  EXPECT_FALSE(lookup_prior_plan(cache_, "scope-0", request));
  EXPECT_TRUE(lookup_prior_plan(cache_, "scope-1", request));
  EXPECT_TRUE(lookup_prior_plan(cache_, "scope-16", request));

  // The bounds 0 and 0 give a plan that archived nothing. Recording it removes the older plan of
  // that scope, which takes the cache from 16 entries to 15.
  record_prior_plan(cache_, "scope-16", request, plan_archiving(request, 0, 0));
  EXPECT_FALSE(lookup_prior_plan(cache_, "scope-16", request));
  EXPECT_EQ(cache_.get()->size(), 15u);
}

TEST_F(PriorPlanTest, APoisonedCacheIsNoPriorPlanAndRecordsNothing) {
  const json request = request_of(3);
  record_prior_plan(cache_, "scope-a", request, plan_archiving(request, 2, 4));
  cache_.poison_for_testing();
  EXPECT_FALSE(lookup_prior_plan(cache_, "scope-a", request));
  // Recording into a poisoned cache has to return normally; an exception here would fail the test.
  record_prior_plan(cache_, "scope-b", request, plan_archiving(request, 2, 4));
}

// A batch recovery that put one record group in place of messages [3, 9).
SlidingPlan group_plan(const json& original, const std::string& count) {
  SlidingPlan plan = plan_archiving(original, 3, 9);
  json& kept = plan.request["messages"];
  // After archiving, the list holds messages 0 to 2 and then 9 to 11, so position 3 is where the
  // removed run was. The count is passed in as text, which lets a test state a wrong one.
  kept.insert(kept.begin() + 3,
              message("assistant", "[Vellumo historical conversation record group: 1 records, " +
                                       count + " original messages, sha256=ab]"));
  return plan;
}

TEST_F(PriorPlanTest, ARecordGroupGivesTheEndOfItsRunWhenItsCountMatchesTheArchivedMessages) {
  // Six turns make messages 0 to 11, with the last user message at index 10.
  const json original = request_of(6);
  record_prior_plan(cache_, "scope-a", original, group_plan(original, "6"));
  const auto found = lookup_prior_plan(cache_, "scope-a", original);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->batch_recovery);
  EXPECT_EQ(found->archived_indices, (std::vector<std::uint64_t>{3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(found->tail_layout);
  // Run ends are exclusive: the archived messages 3 to 8 end at 9. The layout can be worked out
  // because the record states 6 messages and six were archived.
  EXPECT_EQ(found->tail_layout->archived_run_ends, (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(found->tail_layout->last_user_index, 10u);
  // The group text closes right after its digest, with none of the phrases that mark a higher
  // level.
  EXPECT_EQ(found->evidence_level, 0);

  // Recording under the same scope replaces the earlier plan. The record now claims 5 messages
  // against six archived, so the recovery is still recognised but no layout is derived.
  record_prior_plan(cache_, "scope-a", original, group_plan(original, "5"));
  const auto mismatched = lookup_prior_plan(cache_, "scope-a", original);
  ASSERT_TRUE(mismatched);
  EXPECT_TRUE(mismatched->batch_recovery);
  EXPECT_FALSE(mismatched->tail_layout);
}

TEST(EvidenceLevel, ComesFromTheEndOfEachHistoricalRecord) {
  const std::vector<json> messages = {
      message("assistant", "[Vellumo historical record; compact evidence]"),
      message("assistant", "plain text"),
      message("assistant", "[Vellumo historical record; digest-only evidence]"),
  };
  // The messages give levels 1 and 2, the plain text adds nothing, and the highest wins. The next
  // check views the first message alone and gets 1.
  EXPECT_EQ(highest_evidence_level(messages, 0), 2);
  EXPECT_EQ(highest_evidence_level(std::span(messages).first(1), 0), 1);
  EXPECT_EQ(highest_evidence_level(
                std::vector<json>{
                    message("assistant", "[Vellumo historical x, 6 original messages; archived]")},
                1),
            3);
  // The role matters: a user message that opens like a record does not count.
  EXPECT_EQ(highest_evidence_level(std::vector<json>{message("user", "[Vellumo historical")}, 0),
            0);
}

TEST(WorkingNotesMessage, IsAnAssistantMessageWithoutCallsThatOpensWithTheNotesLine) {
  const std::string notes =
      "Recent working notes from my earlier steps in the same conversation (oldest to newest):";
  EXPECT_TRUE(is_working_notes_message(message("assistant", notes)));
  json with_calls = message("assistant", notes);
  // The mere presence of the key disqualifies the message, even with an empty list of calls.
  with_calls["tool_calls"] = json::array();
  EXPECT_FALSE(is_working_notes_message(with_calls));
  EXPECT_FALSE(is_working_notes_message(message("user", notes)));
  // The phrase up to "conversation" is 67 characters long; 66 cut off its last letter, so a
  // partial opening is not enough.
  EXPECT_FALSE(is_working_notes_message(message("assistant", notes.substr(0, 66))));
}

}  // namespace
}  // namespace vellumo::context

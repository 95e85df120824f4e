// Window selection against the test engine, whose count is a quarter of the message bytes:
// oldest completed turns leave first, kept and pinned groups stay, forced positions, the
// limits, and the recall selection that brings a referenced turn back.
#include "context/selection/context_window_selection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "unit/context/count_test_fixture.h"
#include "unit/context/recording_counter.h"

namespace vellumo::context {
namespace {

using nlohmann::json;
using Kind = ContextBudgetError::Kind;

// Both values come off the budget before any input token fits: a budget of 1204 leaves 1204 - 100
// - 1024 = 80 tokens for the messages.
constexpr std::uint32_t kMargin = 1024;
constexpr std::uint32_t kReserve = 100;

// A request of `turns` user turns, each a user message and an answer of `bytes` bytes
// (bytes / 4 tokens each at the test engine); turn i's user message starts with `texts[i]`.
json conversation(std::size_t turns, std::size_t bytes,
                  const std::vector<std::string>& texts = {}) {
  // Turn i lands at messages 2i and 2i + 1, which is how the index lists in the tests below are to
  // be read.
  json messages = json::array();
  for (std::size_t i = 0; i < turns; ++i) {
    // The blank after the given text keeps its last word apart from the padding, so a file name at
    // the end stays a word of its own.
    std::string text = i < texts.size() ? texts[i] + " " : "";
    // Resizing pads a short text and also cuts a long one, so `bytes` must exceed the length of a
    // text whose words matter to the test.
    text.resize(bytes, 'u');
    messages.push_back({{"role", "user"}, {"content", text}});
    messages.push_back({{"role", "assistant"}, {"content", std::string(bytes, 'a')}});
  }
  return {{"model", "tiny"}, {"max_tokens", kReserve}, {"messages", messages}};
}

// Keeps the plan's own order, so a comparison with a literal list checks the order of archiving as
// well as the set.
std::vector<std::uint64_t> archived_indices(const SlidingPlan& plan) {
  std::vector<std::uint64_t> indices;
  for (const IndexedMessage& archived : plan.archived) indices.push_back(archived.index);
  return indices;
}

// Turns success and failure into one string, so a table row can name either outcome and a failed
// assertion prints the error.
std::string describe(const WindowSelection& plan) {
  return plan ? "plan" : debug_form(plan.error());
}

class WindowSelectionTest : public CountTest {
 protected:
  // The engine is started before its URL is read for the counter. Counts made through this context
  // reach that engine, which is what lets the tests check engine_requests().
  ExactCountContext engine_context() {
    start_engine({});
    return ExactCountContext::start(
        std::make_shared<EngineNativeCounter>(executor(), shared_client(), engine_url(kChatPath)),
        false);
  }

  // Inverse of the budget arithmetic: the argument is the number of input tokens that still fits,
  // so budget_for(80) is 1204.
  static std::uint32_t budget_for(std::uint32_t tokens) { return tokens + kReserve + kMargin; }
};

TEST_F(WindowSelectionTest, ARequestThatFitsIsACopyForOneCount) {
  ExactCountContext context = engine_context();
  const json request = conversation(4, 40);
  // Four turns of two 10-token messages make exactly 80 tokens, so this also fixes the limit as
  // inclusive: a count equal to the room left needs no eviction.
  const auto plan =
      select_context_window_compact(request, budget_for(80), kReserve, kMargin, 2, {}, context);
  ASSERT_TRUE(plan) << describe(plan);
  EXPECT_EQ(plan->request, request);
  EXPECT_TRUE(plan->archived.empty());
  EXPECT_EQ(plan->input_tokens_before, 80u);
  EXPECT_EQ(plan->input_tokens_after, 80u);
  EXPECT_EQ(plan->output_tokens, kReserve);
  EXPECT_EQ(engine_requests().size(), 1u);
}

// The count goes 1200, 1000, 800: one for the whole request and one after each removed turn, hence
// three engine requests. Turn 0 stays although it is the oldest, and the argument 2 keeps the two
// newest, so turns 1 and 2 leave.
TEST_F(WindowSelectionTest, EvictsTheOldestCompletedTurnsUntilTheRequestFits) {
  ExactCountContext context = engine_context();
  const json request = conversation(6, 400);  // 200 tokens a turn
  const auto plan =
      select_context_window_compact(request, budget_for(800), kReserve, kMargin, 2, {}, context);
  ASSERT_TRUE(plan) << describe(plan);
  EXPECT_EQ(archived_indices(*plan), (std::vector<std::uint64_t>{2, 3, 4, 5}));
  EXPECT_EQ(plan->archived[0].message, request["messages"][2]);
  EXPECT_EQ(plan->input_tokens_before, 1200u);
  EXPECT_EQ(plan->input_tokens_after, 800u);
  json expected = request;
  auto& kept = expected["messages"].get_ref<json::array_t&>();
  // Cutting the same four messages from a copy and comparing the whole JSON also shows that the
  // model, max_tokens and the remaining messages are left as they were.
  kept.erase(kept.begin() + 2, kept.begin() + 6);
  EXPECT_EQ(plan->request, expected);
  // Checked before the second selection, which uses the same engine and could add requests of its
  // own.
  EXPECT_EQ(engine_requests().size(), 3u);
  // Protecting the second turn sends the third and fourth out instead.
  const std::vector<std::uint64_t> protect = {3};
  // Index 3 is only the answer of turn 1, yet message 2 stays as well: protecting one message
  // protects its whole group. Turns 2 and 3 go instead, again 400 tokens.
  const auto protected_plan = select_context_window_compact(request, budget_for(800), kReserve,
                                                            kMargin, 2, protect, context);
  ASSERT_TRUE(protected_plan) << describe(protected_plan);
  EXPECT_EQ(archived_indices(*protected_plan), (std::vector<std::uint64_t>{4, 5, 6, 7}));
}

TEST_F(WindowSelectionTest, KeptTurnsThatDoNotFitAreProtectedContextTooLarge) {
  ExactCountContext context = engine_context();
  // Three turns of 200 tokens are the first and the two newest, so there is nothing to remove from
  // the 600 tokens and 500 cannot be reached.
  const auto plan = select_context_window_compact(conversation(3, 400), budget_for(500), kReserve,
                                                  kMargin, 2, {}, context);
  EXPECT_EQ(describe(plan), "ProtectedContextTooLarge");
}

TEST_F(WindowSelectionTest, AtMost66CountsAndThe65thRemovalIsASearchLimit) {
  ExactCountContext context = engine_context();
  // 70 turns of 2 tokens; the first and the two newest stay. After the forced turn, 65 more
  // removals would be needed for 8 tokens.
  const json request = conversation(70, 4);
  // Both messages of turn 1 are listed because a forced group must be named in full.
  const std::vector<std::uint64_t> forced = {2, 3};
  // The request starts at 140 tokens and the forced turn brings it to 138. Reaching 8 takes (138 -
  // 8) / 2 = 65 removals. Enough removable turns are left for that, so it is the limit that ends
  // the search and not the kept turns.
  const auto plan =
      select_context_window(request, budget_for(8), kReserve, kMargin, 2, {}, forced, context);
  EXPECT_EQ(describe(plan), "SearchLimit");
  // One count for the whole request, one after the forced turn and one after each of 64 removals.
  EXPECT_EQ(engine_requests().size(), 66u);
  // With room for one more turn the 64th removal fits.
  const auto fitting =
      select_context_window(request, budget_for(10), kReserve, kMargin, 2, {}, forced, context);
  ASSERT_TRUE(fitting) << describe(fitting);
  // 65 turns of two messages: the forced one and the 64 removed to get from 138 to 10 tokens.
  EXPECT_EQ(fitting->archived.size(), 130u);
}

struct RuleCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // The full budget, with reserve and margin still in it, unlike the argument of budget_for.
  std::uint32_t budget;
  std::uint32_t reserve;
  std::vector<std::uint64_t> protected_indices;
  std::vector<std::uint64_t> forced_indices;
  json request;
  const char* outcome;
};

class SelectionRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SelectionRules, AreCheckedBeforeAndWhileSelecting) {
  const RuleCase& test = GetParam();
  // At 1000 bytes a token these small requests count as one token, the counter's minimum. The row
  // with room for exactly one token depends on that; at the default of 4 bytes it would not fit.
  ExactCountContext context =
      ExactCountContext::start(std::make_shared<RecordingCounter>(1000), false);
  const auto plan = select_context_window(test.request, test.budget, test.reserve, kMargin, 2,
                                          test.protected_indices, test.forced_indices, context);
  EXPECT_EQ(describe(plan), test.outcome);
}

// A budget of 1124 leaves 0 tokens and is invalid, while 1125 leaves 1 and passes. conversation(4,
// 4) holds messages 0 to 7, so 8 is the first index out of range. Forcing {2} names half of a turn
// and {0, 1} names the first turn, which is kept; both end in the same error, while {2, 3} is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Selection, SelectionRules,
    ::testing::Values(
        RuleCase{"budget_is_reserve_and_margin",
                 100 + 1024,
                 100,
                 {},
                 {},
                 conversation(1, 4),
                 "InvalidBudget"},
        RuleCase{
            "one_token_fits_above_the_margin", 100 + 1025, 100, {}, {}, conversation(1, 4), "plan"},
        RuleCase{"no_reserve", 5000, 0, {}, {}, conversation(1, 4), "InvalidBudget"},
        RuleCase{"budget_below_reserve", 50, 100, {}, {}, conversation(1, 4), "InvalidBudget"},
        RuleCase{
            "no_messages", 5000, 100, {}, {}, {{"messages", json::array()}}, "UnsupportedMessage"},
        RuleCase{
            "messages_not_array", 5000, 100, {}, {}, {{"messages", "x"}}, "UnsupportedMessage"},
        RuleCase{
            "protected_out_of_range", 5000, 100, {8}, {}, conversation(4, 4), "UnsupportedMessage"},
        RuleCase{
            "forced_out_of_range", 5000, 100, {}, {8}, conversation(4, 4), "UnsupportedMessage"},
        RuleCase{
            "forced_twice", 5000, 100, {}, {2, 3, 2}, conversation(4, 4), "UnsupportedMessage"},
        RuleCase{"forced_part_of_a_group",
                 5000,
                 100,
                 {},
                 {2},
                 conversation(4, 4),
                 "ProtectedContextTooLarge"},
        RuleCase{"forced_kept_group",
                 5000,
                 100,
                 {},
                 {0, 1},
                 conversation(4, 4),
                 "ProtectedContextTooLarge"},
        RuleCase{"forced_whole_group", 5000, 100, {}, {2, 3}, conversation(4, 4), "plan"},
        RuleCase{"no_user_turn",
                 5000,
                 100,
                 {},
                 {},
                 {{"messages", {{{"role", "system"}, {"content", "s"}}}}},
                 "UnsupportedMessage"},
        RuleCase{"broken_tool_chain",
                 5000,
                 100,
                 {},
                 {},
                 {{"messages", {{{"role", "user"}}, {{"role", "tool"}, {"tool_call_id", "x"}}}}},
                 "InvalidToolChain"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(WindowSelectionTest, ATurnTheLatestTurnNamesIsRecalledIntoTheWindow) {
  ExactCountContext context = engine_context();
  // Five turns of 20 tokens; removing one turn fits. Turn 1 (message 2) and the latest turn
  // both name parse_config.rs.
  const json request = conversation(
      5, 40, {"start", "see parse_config.rs", "other", "more", "back to parse_config.rs"});
  const auto plain = select_context_window_with_recall(request, budget_for(80), kReserve, kMargin,
                                                       false, true, context);
  ASSERT_TRUE(plain) << debug_form(plain.error());
  EXPECT_EQ(archived_indices(*plain), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(plain->recalled_turns, 0u);
  // Turn 1 now stays because the latest turn names the same file, and the next oldest, messages 4
  // and 5, pays for it: 100 - 20 = 80 tokens either way.
  const auto recalled = select_context_window_with_recall(request, budget_for(80), kReserve,
                                                          kMargin, true, true, context);
  ASSERT_TRUE(recalled) << debug_form(recalled.error());
  EXPECT_EQ(archived_indices(*recalled), (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(recalled->recalled_turns, 1u);
}

TEST_F(WindowSelectionTest, ErrorsOfTheRecallSelectionNameTheirSide) {
  ExactCountContext context = engine_context();
  std::string many;
  // The 33 distinct names take 221 bytes with their blanks, so the 400-byte message holds them all
  // uncut.
  for (int i = 0; i < 33; ++i) many += " ref_" + std::to_string(i);
  const json request = conversation(5, 400, {"a", "b", "c", "d", many});
  const auto strict = select_context_window_with_recall(request, budget_for(800), kReserve, kMargin,
                                                        true, false, context);
  ASSERT_FALSE(strict);
  EXPECT_EQ(debug_form(strict.error()), "Recall(TooManyReferences)");
  // The newest turn alone is 200 tokens against room for 10, so the window cannot fit and the
  // error comes from the sliding side, although the references are the same 33.
  const auto tight = select_context_window_with_recall(request, budget_for(10), kReserve, kMargin,
                                                       true, true, context);
  ASSERT_FALSE(tight);
  EXPECT_EQ(debug_form(tight.error()), "Sliding(ProtectedContextTooLarge)");
}

TEST(SlidingPlanErrorForm, WrapsThePayloadInTheVariantName) {
  // The inner error is printed with its own payload first, so the forms nest and the HTTP status
  // stays readable.
  EXPECT_EQ(debug_form(SlidingPlanError::sliding(ContextBudgetError::http(429))),
            "Sliding(TokenizerHttp(429))");
  EXPECT_EQ(debug_form(SlidingPlanError::recall(RecallReferenceError::ScanLimit)),
            "Recall(ScanLimit)");
}

}  // namespace
}  // namespace vellumo::context

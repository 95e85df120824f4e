// Recall references: the shape of a reference, the one-text collectors and their limits, and
// the older turns that a latest turn refers back to, bounded and strict.
#include "context/recall/recall_references.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumo::context {
namespace {

using nlohmann::json;
using Starts = std::vector<std::uint64_t>;

struct ReferenceCase {
  std::string token;
  bool reference;
};

TEST(IsRecallReference, FollowsTheShapeRules) {
  const std::vector<ReferenceCase> cases = {
      {"docs/setup.txt", true},
      {"parse_config", true},
      {"README.md", true},
      {"v2.1", true},
      {"build-42", true},
      {"getUserName", true},
      {"HTTPServer", true},
      {"x86_64", true},
      {"Hello", false},
      {"HTTP", false},
      {"app::view", false},
      {"foo-bar", false},
      {"a..b", false},
      {"-flag-", false},
      {"3.14", false},
      {"abc", false},
      {"...", false},
      {"C:\\dir", true},
      {std::string(238, 'a') + "_b", true},
      {std::string(239, 'a') + "_b", false},
  };
  for (const ReferenceCase& test : cases) {
    EXPECT_EQ(is_recall_reference(test.token), test.reference) << test.token;
  }
  EXPECT_EQ(trim_reference_token("./config.yaml:"), "config.yaml");
}

std::string numbered(int count, const std::string& prefix = "ref_") {
  std::string text;
  for (int i = 0; i < count; ++i) text += prefix + std::to_string(100 + i) + ", ";
  return text;
}

TEST(CollectRecallReferences, KeepsTheFirst32OrFailsStrictlyAtThe33rd) {
  const auto lenient = collect_recall_references(numbered(40));
  ASSERT_TRUE(lenient);
  ASSERT_EQ(lenient->size(), 32u);
  EXPECT_TRUE(lenient->contains("ref_131"));
  EXPECT_FALSE(lenient->contains("ref_132"));
  EXPECT_EQ(collect_recall_references_strict(numbered(33)).error(), "Too many recall references");
  EXPECT_EQ(collect_recall_references_strict(numbered(32) + numbered(5))->size(), 32u);
  EXPECT_EQ(collect_recall_references(std::string(kRecallScanLimit + 1, ' ')).error(),
            "Recall query too large");
  EXPECT_TRUE(collect_recall_references(std::string(kRecallScanLimit, ' '))->empty());
}

json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }
json assistant(const std::string& text) { return {{"role", "assistant"}, {"content", text}}; }
json tool(const std::string& text) {
  return {{"role", "tool"}, {"tool_call_id", "c"}, {"content", text}};
}

TEST(MentionsRecallReference, MatchesTheTrimmedFormExactly) {
  const RecallReferenceSet set = {"config.yaml"};
  for (const char* text : {"./config.yaml", "see config.yaml:", "config.yaml."}) {
    const json messages = {user(text)};
    EXPECT_TRUE(mentions_recall_reference(messages.get_ref<const json::array_t&>(), set)) << text;
  }
  const json other_case = {user("Config.yaml")};
  EXPECT_FALSE(mentions_recall_reference(other_case.get_ref<const json::array_t&>(), set));
  const json in_arguments = {
      {{"role", "assistant"},
       {"tool_calls", {{{"function", {{"arguments", R"({"p":"config.yaml"})"}}}}}}}};
  EXPECT_TRUE(mentions_recall_reference(in_arguments.get_ref<const json::array_t&>(), set));
  EXPECT_FALSE(mentions_recall_reference(in_arguments.get_ref<const json::array_t&>(), {}));
}

json body_of(const std::vector<json>& messages) { return {{"messages", messages}}; }

std::string describe(const std::expected<Starts, RecallReferenceError>& answer) {
  if (!answer) return std::string(debug_form(answer.error()));
  std::string text;
  for (std::uint64_t start : *answer) text += std::to_string(start) + " ";
  return text;
}

TEST(ExtractRecallReferences, AnswersTheMiddleTurnsThatMentionTheLatestReferences) {
  const json body = body_of({user("parse_config first"), assistant("ok"),  // 0: never answered
                             user("other"), tool("parse_config seen"),     // 2: tool result counts
                             user("nothing"), assistant("ok"),             // 4
                             user("parse_config again"),                   // 6: before the latest
                             user("fix parse_config"), tool("main.rs")});  // 7: latest
  EXPECT_EQ(describe(extract_recall_references(body, true)), "2 ");
  EXPECT_EQ(describe(extract_recall_references(body, false)), "2 ");
}

TEST(ExtractRecallReferences, IsEmptyWithFewUserMessagesOrNoReference) {
  EXPECT_EQ(describe(extract_recall_references(
                body_of({user("parse_config"), user("parse_config"), user("parse_config")}), true)),
            "");
  EXPECT_EQ(describe(extract_recall_references(
                body_of({user("a"), user("parse_config"), user("b"), user("plain words")}), true)),
            "");
  // Tool results after the latest user message are not read for references.
  EXPECT_EQ(describe(extract_recall_references(body_of({user("a"), user("parse_config"), user("b"),
                                                        user("go"), tool("parse_config")}),
                                               true)),
            "");
  EXPECT_EQ(describe(extract_recall_references(json::object(), true)), "MissingHistory");
  EXPECT_EQ(describe(extract_recall_references(body_of({assistant("x")}), true)), "MissingHistory");
}

// `matching` older turns that mention the latest turn's references (turn i names the first
// i % 3 + 1 of them), between a first turn and the turn before the latest.
json many_matching_turns(int matching, const std::string& latest) {
  std::vector<json> messages = {user("first")};
  const std::vector<std::string> names = {"alpha_1", "beta_2", "gamma_3"};
  for (int i = 0; i < matching; ++i) {
    std::string text;
    for (int n = 0; n <= i % 3; ++n) text += names[n] + " ";
    messages.push_back(user(text));
  }
  messages.push_back(user("before latest"));
  messages.push_back(user(latest));
  return body_of(messages);
}

TEST(ExtractRecallReferences, BoundedAnswersTheBest8AndStrictFailsAtThe9th) {
  const json ten = many_matching_turns(10, "alpha_1 beta_2 gamma_3");
  // Turns 3, 6 and 9 name all three references, 2, 5 and 8 two, and of those naming one
  // (1, 4, 7, 10) the later ones win.
  EXPECT_EQ(describe(extract_recall_references(ten, true)), "2 3 5 6 7 8 9 10 ");
  EXPECT_EQ(describe(extract_recall_references(many_matching_turns(9, "alpha_1"), false)),
            "AmbiguousHistory");
  EXPECT_EQ(describe(extract_recall_references(many_matching_turns(8, "alpha_1"), false)),
            "1 2 3 4 5 6 7 8 ");
}

TEST(ExtractRecallReferences, StrictFailsAtThe33rdReferenceOfTheLatestTurn) {
  const json body = body_of(
      {user("a"), user("ref_100"), user("b"), user(numbered(32)), assistant(numbered(1, "more_"))});
  EXPECT_EQ(describe(extract_recall_references(body, false)), "TooManyReferences");
  const json exactly = body_of({user("a"), user("ref_100"), user("b"), user(numbered(32))});
  EXPECT_EQ(describe(extract_recall_references(exactly, false)), "1 ");
  // Bounded: the user's own 32 references come first; the assistant's are not added.
  EXPECT_EQ(describe(extract_recall_references(
                body_of({user("a"), user("more_100"), user("b"), user(numbered(40)),
                         assistant(numbered(1, "more_"))}),
                true)),
            "");
}

TEST(ExtractRecallReferences, ScansExactly8MiBAndFailsOneByteBeyond) {
  const std::string latest = "parse_config";
  const std::size_t searched = kRecallScanLimit - latest.size();
  auto body_with = [&](std::size_t bytes) {
    std::string older(bytes - latest.size(), ' ');
    older += latest;
    return body_of({user("a"), user(older), user("b"), user(latest)});
  };
  EXPECT_EQ(describe(extract_recall_references(body_with(searched), true)), "1 ");
  EXPECT_EQ(describe(extract_recall_references(body_with(searched + 1), true)), "ScanLimit");
}

TEST(CollectUserMessageIndices, PassesOverOtherAndNonTextRoles) {
  const json messages = {user("a"), assistant("b"), {{"role", 1}}, json::object(), user("c")};
  EXPECT_EQ(collect_user_message_indices(messages.get_ref<const json::array_t&>()), (Starts{0, 4}));
}

}  // namespace
}  // namespace vellumo::context

// Working notes, tool call summaries and the collapse of white space.
#include "context/excerpts/working_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumo::context {
namespace {

using nlohmann::json;

// Checks the notes built from archived assistant messages, starting with the two helpers they rest
// on: white space collapse with a character limit, and one-line summaries of tool calls. The notes
// tests then pass messages with ranges that point into them and compare the text under this
// heading. They cover the number of notes, their order, the character budget and the case with no
// note at all.
constexpr char kHeading[] =
    "Recent working notes from my earlier steps in the same conversation (oldest to newest; "
    "verify live state before acting):\n";

// The arguments are a string that holds JSON, not an object, so a test can also pass text that
// does not parse.
json call(const std::string& name, const std::string& arguments) {
  return {{"id", "c"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

TEST(CollapseAndTruncate, CollapsesWhiteSpaceAndCutsCharacters) {
  // The no-break space and the ideographic space count as white space; runs become one space and
  // both ends are trimmed.
  EXPECT_EQ(collapse_and_truncate(" \t a  b\r\n\u00a0c\u3000 ", 10), "a b c");
  EXPECT_EQ(collapse_and_truncate("abcdef", 6), "abcdef");
  // The limit counts characters, not bytes, and the ellipsis comes on top: three letters stay and
  // a fourth character marks the cut.
  EXPECT_EQ(collapse_and_truncate("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9\u2026");
  EXPECT_EQ(collapse_and_truncate("a\u200bb", 5), "a\u200bb");  // U+200B is not white space
}

TEST(SummarizeToolCall, TakesTheFirstPresentKeyOnly) {
  // The key order is fixed by the summary and not by the JSON: "query" wins although "path" is
  // written first.
  EXPECT_EQ(summarize_tool_call(call("grep", R"({"path":"src","query":"needle"})")),
            "grep: needle");
  // A present key ends the search even when its value is no string, so "query" is not tried and
  // only the name remains.
  EXPECT_EQ(summarize_tool_call(call("grep", R"({"description":7,"query":"needle"})")), "grep");
  EXPECT_EQ(summarize_tool_call(call("read", "not json")), "read");
  EXPECT_EQ(summarize_tool_call(call("read", R"({"file_path":"a  b"})")), "read: a b");
  // A call without a name has no summary at all, unlike unreadable arguments, which still leave
  // the name.
  EXPECT_EQ(summarize_tool_call({{"function", {{"arguments", "{}"}}}}), std::nullopt);
  EXPECT_EQ(summarize_tool_call(call("read", R"({"path":")" + std::string(100, 'p') + "\"}")),
            "read: " + std::string(96, 'p') + "\u2026");
}

TEST(WorkingNotes, KeepTheSixteenNewestRangesOldestFirst) {
  json messages = json::array();
  std::vector<ArchivedRange> ranges;
  for (int i = 0; i < 17; ++i) {
    ranges.push_back({.start = messages.size(), .end = messages.size() + 1, .tool_batch = false});
    messages.push_back({{"role", "assistant"}, {"content", "step " + std::to_string(i)}});
  }
  messages.push_back({{"role", "user"}, {"content", "not a note"}});
  // The newest range holds a user message, which gives no note and takes no slot. If it did take
  // one, step 1 would be missing as well as step 0.
  ranges.push_back({.start = 17, .end = 18, .tool_batch = false});
  std::string expected = kHeading;
  for (int i = 1; i < 17; ++i) expected += "- step " + std::to_string(i) + (i < 16 ? "\n" : "");
  EXPECT_EQ(build_working_notes(messages.get_ref<const json::array_t&>(), ranges), expected);
}

TEST(WorkingNotes, SummariseCallsOfAnAssistantWithoutText) {
  // Blank content counts as no text, so the calls are summarised. The entry that has only an id is
  // skipped, and the others are joined with semicolons.
  const json messages = {
      {{"role", "assistant"},
       {"content", "  "},
       {"tool_calls",
        json::array({call("ls", "{}"), {{"id", "x"}}, call("cat", R"({"path":"a.txt"})")})}}};
  const std::vector<ArchivedRange> ranges = {{.start = 0, .end = 1, .tool_batch = true}};
  EXPECT_EQ(build_working_notes(messages.get_ref<const json::array_t&>(), ranges),
            std::string(kHeading) + "- used ls; cat: a.txt");
}

// Ranges whose newest notes use all but `left` characters of the budget, then an older note
// of 100 characters and, oldest, one of a single character.
std::optional<std::string> notes_with_left(std::size_t left) {
  json messages = {{{"role", "assistant"}, {"content", "q"}},
                   {{"role", "assistant"}, {"content", std::string(100, 'o')}},
                   {{"role", "assistant"}, {"content", std::string(200 - left, 'n')}}};
  // Twelve notes of 200 characters and one of 200 - left add up to 2600 - left, so the budget is
  // 2600. The 15 ranges stay under the cap of sixteen, which leaves the budget as the only limit
  // at work.
  for (int i = 0; i < 12; ++i) {
    messages.push_back({{"role", "assistant"}, {"content", std::string(200, 'n')}});
  }
  std::vector<ArchivedRange> ranges;
  for (std::size_t at = 0; at < messages.size(); ++at) {
    ranges.push_back({.start = at, .end = at + 1, .tool_batch = false});
  }
  return build_working_notes(messages.get_ref<const json::array_t&>(), ranges);
}

TEST(WorkingNotes, ANoteCrossingTheBudgetIsCutOrDroppedAndEndsTheNotes) {
  const std::string heading = kHeading;
  // With 40 characters left, the older note shrinks to 39 letters and the ellipsis, which fills
  // the rest exactly.
  const auto cut = notes_with_left(40);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->starts_with(heading + "- " + std::string(39, 'o') + "\u2026\n- nnn")) << *cut;
  // 31 characters are too few for a cut note, so it is dropped whole.
  const auto dropped = notes_with_left(31);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->starts_with(heading + "- nnn")) << *dropped;
  EXPECT_EQ(dropped->find("- o"), std::string::npos);
  // The single-character note would still fit, but the first note that does not fit ends the walk
  // towards older ones.
  EXPECT_EQ(dropped->find("- q"), std::string::npos);
}

TEST(WorkingNotes, NoneWithoutAnAssistantNote) {
  const json messages = {{{"role", "user"}, {"content", "hi"}},
                         {{"role", "assistant"}, {"content", " "}}};
  const std::vector<ArchivedRange> ranges = {{.start = 0, .end = 1, .tool_batch = false},
                                             {.start = 1, .end = 2, .tool_batch = false}};
  // A user message and a blank assistant message without calls give no result, not a heading with
  // nothing under it.
  EXPECT_EQ(build_working_notes(messages.get_ref<const json::array_t&>(), ranges), std::nullopt);
}

}  // namespace
}  // namespace vellumo::context

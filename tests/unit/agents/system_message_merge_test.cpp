// Merging system and developer messages into one leading system message, and walking the
// leading ones.
#include "agents/system_message_merge.h"

#include <gtest/gtest.h>

#include <string>

#include "agents/message_text.h"

namespace vellumo::agents {
namespace {

using nlohmann::json;

// The content can be any JSON value, which lets the tests pass null, numbers and part arrays as
// well as text.
json message(const char* role, const json& content) {
  return {{"role", role}, {"content", content}};
}
json system(const json& content) { return message("system", content); }

TEST(CollectSystemText, LeavesConversationsThatNeedNoMergeAlone) {
  // Nothing needs merging when there is no instruction, or just one system message that is already
  // first. The row with content 5 shows that such a message is passed over without a check of its
  // content. The role is matched exactly, so System with a capital is an ordinary role.
  for (const json& messages :
       {json::array(), json::array({message("user", "a")}),
        json::array({system("s"), message("user", "a")}),
        json::array({system(5), message("user", "a")}),
        json::array({message("user", "a"), message("tool", "t"), message("System", "x")})}) {
    SCOPED_TRACE(messages.dump());
    const auto merged = collect_system_text(messages);
    ASSERT_TRUE(merged) << merged.error();
    // There are two layers: the result says whether the call succeeded, and the optional inside is
    // empty when the conversation can be used as it stands.
    EXPECT_FALSE(merged->has_value());
  }
}

TEST(CollectSystemText, MergesEveryInstructionIntoOneLeadingMessage) {
  struct Case {
    const char* why;
    json messages;
    json expected;
  };
  // Kept texts are joined by a blank line in their original order and put in front, and the other
  // messages follow in theirs. Text parts within one message are joined by a single line break, so
  // a to d and then e give a\nb\nc\nd\n\ne. A lone developer message, or a system message that is
  // not first, is enough to cause a merge. If no text is left, no system message is written at
  // all.
  const Case cases[] = {
      {"system and developer",
       json::array({system("A"), message("user", "u"), message("developer", "B")}),
       json::array({system("A\n\nB"), message("user", "u")})},
      {"one developer message", json::array({message("developer", "D"), message("user", "u")}),
       json::array({system("D"), message("user", "u")})},
      {"one system message not first", json::array({message("user", "u"), system("S")}),
       json::array({system("S"), message("user", "u")})},
      {"texts kept untrimmed, blank ones dropped",
       json::array({system(" A "), system("   "), system(nullptr), message("developer", "\tB")}),
       json::array({system(" A \n\n\tB")})},
      {"nothing kept", json::array({message("user", "u"), system(""), message("developer", " ")}),
       json::array({message("user", "u")})},
      {"missing content",
       json::array({json{{"role", "system"}}, json{{"role", "developer"}}, message("user", "u")}),
       json::array({message("user", "u")})},
      {"text parts, with and without a type",
       json::array({system(json::array({{{"text", "a"}},
                                        {{"type", "text"}, {"text", "b"}},
                                        {{"type", 3}, {"text", "c"}},
                                        {{"type", "input_text"}, {"text", "d"}}})),
                    message("developer", "e")}),
       json::array({system("a\nb\nc\nd\n\ne")})},
      {"other members are not carried",
       json::array({json{{"role", "system"}, {"content", "A"}, {"name", "n"}},
                    json{{"role", "developer"}, {"content", "B"}, {"x", 1}}}),
       json::array({system("A\n\nB")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto merged = collect_system_text(c.messages);
    ASSERT_TRUE(merged) << merged.error();
    // A merge that drops every instruction still returns a conversation, so an empty optional
    // cannot be taken to mean that no text was kept.
    ASSERT_TRUE(merged->has_value());
    EXPECT_EQ(**merged, c.expected);
  }
}

TEST(CollectSystemText, Refusals) {
  struct Case {
    json messages;
    const char* error;
  };
  // Each array row needs a merge, through a second instruction, a developer role or a system
  // message that is not first, so the faulty content is really read. Compare the lone leading
  // system message with content 5, which is left alone. An image part gets its own error even
  // though it has no text field either, and one bad part refuses the whole conversation.
  const Case cases[] = {
      {json::object(), "messages must be an array"},
      {json("text"), "messages must be an array"},
      {json::array({system("a"), system(json::array({{{"type", "image_url"}}}))}),
       "System/developer messages must contain text only; image input belongs in a user message"},
      {json::array({system("a"), system(json::array({{{"type", "text"}}}))}),
       "System/developer message text part is missing its text field"},
      {json::array({system("a"), system(json::array({"bare"}))}),
       "System/developer message text part is missing its text field"},
      {json::array({system("a"), system(json::array({{{"type", "text"}, {"text", 1}}}))}),
       "System/developer message text part is missing its text field"},
      {json::array({system("a"), system(7)}),
       "System/developer message content must be a string or text parts"},
      {json::array({message("developer", true)}),
       "System/developer message content must be a string or text parts"},
      {json::array({message("user", "u"), system(json::object())}),
       "System/developer message content must be a string or text parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages.dump());
    const auto merged = collect_system_text(c.messages);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), c.error);
  }
}

TEST(CollectSystemText, SameConversationSameBytes) {
  const json messages = json::array({system("A"), message("user", "u"), message("developer", "B")});
  // Compares the serialised text and not the JSON values, so a change in member order between two
  // calls would show as well.
  EXPECT_EQ(collect_system_text(messages).value()->dump(),
            collect_system_text(messages).value()->dump());
}

TEST(NextSystemMessage, StopsForGoodAtTheFirstOtherRole) {
  const json messages =
      json::array({system("s"), message("developer", "d"), message("user", "u"), system("late")});
  // The walk keeps its position between calls, so the order of the checks below matters.
  LeadingSystemMessages walk(messages);
  EXPECT_EQ(walk.next_system_message(), messages[0]);
  // A developer message counts as leading too and is handed out unchanged, with its own role.
  EXPECT_EQ(walk.next_system_message(), messages[1]);
  EXPECT_EQ(walk.next_system_message(), std::nullopt);
  // The second empty answer is the point: the walk must not step over the user message and hand
  // out the late system message.
  EXPECT_EQ(walk.next_system_message(), std::nullopt);
}

TEST(NextSystemMessage, EndsAtOnceWithoutLeadingInstructions) {
  // A message without a role ends the walk like any other role, even with a system message after
  // it. An empty array and a value that is not an array also end it at once.
  for (const json& messages : {json::array(), json::array({json{{"content", "x"}}, system("s")}),
                               json::array({message("assistant", "a")}), json::object()}) {
    SCOPED_TRACE(messages.dump());
    LeadingSystemMessages walk(messages);
    EXPECT_EQ(walk.next_system_message(), std::nullopt);
  }
}

}  // namespace
}  // namespace vellumo::agents

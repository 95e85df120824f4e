// Message groups: how a conversation is cut into units of eviction, which ones are pinned,
// and every structure error; the structure check and the trailing tool results built on it.
#include "context/selection/message_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/selection/message_collectors.h"

namespace vellumo::context {
namespace {

using nlohmann::json;
using Kind = ContextBudgetError::Kind;

json message(const std::string& role, const std::string& text = "t") {
  return {{"role", role}, {"content", text}};
}

// An assistant message with null content that opens one call per id. Each id then needs a result()
// of the same id before another kind of message may follow.
json calling(std::vector<std::string> ids) {
  json calls = json::array();
  for (const auto& id : ids) calls.push_back({{"id", id}, {"type", "function"}});
  return {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}};
}

json result(const std::string& id) {
  return {{"role", "tool"}, {"tool_call_id", id}, {"content", "r"}};
}

// Writes the grouping as text, with P before a pinned group: P[0][1,2] is a pinned message 0 and
// then an evictable group of two. An error gives its debug form, so one expected string covers
// both outcomes.
std::string describe(const MessageGroups& groups) {
  if (!groups) return debug_form(groups.error());
  std::string text;
  for (const MessageGroup& group : *groups) {
    text += group.pinned ? "P[" : "[";
    // The comma is left out by comparing values, not positions, which works because a message
    // index occurs once in a group.
    for (std::uint64_t at : group.indices)
      text += std::to_string(at) + (at == group.indices.back() ? "" : ",");
    text += "]";
  }
  return text;
}

struct GroupCase {
  const char* name;
  // A brace list of message objects becomes a JSON array; nlohmann::json makes an object only when
  // each element is itself a pair that starts with a string.
  json messages;
  const char* groups;
};

class MessageGrouping : public ::testing::TestWithParam<GroupCase> {};

TEST_P(MessageGrouping, CutsAndPinsOrFails) {
  // get_ref throws if the value is not an array, so the table can only hold arrays; other shapes
  // of `messages` are tested through validate_message_structure.
  EXPECT_EQ(describe(normalize_tool_messages(GetParam().messages.get_ref<const json::array_t&>())),
            GetParam().groups);
}

// Works on its own copy and overwrites a key that is already there, so a row can spoil one member
// of a well-formed message.
json with(json value, const std::string& key, json member) {
  value[key] = std::move(member);
  return value;
}

// A system message before the first turn is a pinned group of its own, while a later one joins the
// turn before it and pins that. A turn without a final answer is pinned too, even when its calls
// are answered, and results may come in any order. Calls still open at the end give PendingTools,
// but a user, system or assistant message that interrupts them gives InvalidToolChain. An id stays
// used after its answer. An empty tool_calls array and a null function_call count as absent.
INSTANTIATE_TEST_SUITE_P(
    Conversations, MessageGrouping,
    ::testing::Values(
        GroupCase{"tool_turn_then_user",
                  {message("system"), message("user"), calling({"a"}), result("a"),
                   message("assistant"), message("user")},
                  "P[0][1,2,3,4]P[5]"},
        GroupCase{"system_after_a_turn_pins_it",
                  {message("user"), message("assistant"), message("developer"), message("user"),
                   message("assistant")},
                  "P[0,1,2][3,4]"},
        GroupCase{"answered_calls_without_final_answer",
                  {message("user"), calling({"a", "b"}), result("b"), result("a"), message("user"),
                   with(message("assistant"), "tool_calls", json::array())},
                  "P[0,1,2,3][4,5]"},
        GroupCase{"pending_at_the_end", {message("user"), calling({"a"})}, "PendingTools"},
        GroupCase{"id_used_twice",
                  {message("user"), calling({"a"}), result("a"), calling({"a"}), result("a")},
                  "InvalidToolChain"},
        GroupCase{"answered_twice",
                  {message("user"), calling({"a"}), result("a"), result("a")},
                  "InvalidToolChain"},
        GroupCase{"user_while_pending",
                  {message("user"), calling({"a"}), message("user")},
                  "InvalidToolChain"},
        GroupCase{"system_while_pending",
                  {message("user"), calling({"a"}), message("system")},
                  "InvalidToolChain"},
        GroupCase{"assistant_while_pending",
                  {message("user"), calling({"a"}), message("assistant")},
                  "InvalidToolChain"},
        GroupCase{"call_without_id",
                  {message("user"),
                   with(message("assistant"), "tool_calls", json::array({json::object()}))},
                  "InvalidToolChain"},
        GroupCase{"empty_call_id", {message("user"), calling({""})}, "InvalidToolChain"},
        GroupCase{"tool_calls_not_array",
                  {message("user"), with(message("assistant"), "tool_calls", "x")},
                  "InvalidToolChain"},
        GroupCase{"result_id_not_text",
                  {message("user"), calling({"a"}), with(result("a"), "tool_call_id", 1)},
                  "InvalidToolChain"},
        GroupCase{"assistant_first", {message("assistant")}, "UnsupportedMessage"},
        GroupCase{"tool_first", {result("a")}, "UnsupportedMessage"},
        GroupCase{"unknown_role", {message("user"), message("function")}, "UnsupportedMessage"},
        GroupCase{"role_not_text", {message("user"), {{"role", 1}}}, "UnsupportedMessage"},
        GroupCase{"function_call",
                  {message("user"), with(message("assistant"), "function_call", {{"name", "f"}})},
                  "UnsupportedMessage"},
        GroupCase{"null_function_call",
                  {message("user"), with(message("assistant"), "function_call", nullptr)},
                  "[0,1]"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ValidateMessageStructure, NeedsANonEmptyMessagesArray) {
  // Reduces the check to "ok" or the error's form, since success carries nothing to compare here.
  auto form = [](const json& body) {
    const auto checked = validate_message_structure(body);
    return checked ? std::string("ok") : debug_form(checked.error());
  };
  EXPECT_EQ(form({{"messages", json::array()}}), "UnsupportedMessage");
  EXPECT_EQ(form({{"messages", "hello"}}), "UnsupportedMessage");
  EXPECT_EQ(form(json::object()), "UnsupportedMessage");
  // The error of the grouping comes through unchanged, so a caller can tell open calls from a
  // malformed body.
  EXPECT_EQ(form({{"messages", {message("user"), calling({"a"})}}}), "PendingTools");
  // A lone user message without an answer is a valid structure.
  EXPECT_EQ(form({{"messages", {message("user")}}}), "ok");
}

TEST(CollectTrailingToolMessages, TakesTheClosingToolResultsNewestFirst) {
  // Held in a named value because the result refers to its messages instead of copying them. No
  // assistant call precedes the results, so the collector goes by position and role and does not
  // check the ids.
  const json ending_in_tools = {message("user"), result("a"), result("b")};
  const auto tools =
      collect_trailing_tool_messages(ending_in_tools.get_ref<const json::array_t&>());
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].get(), result("b"));
  EXPECT_EQ(tools[1].get(), result("a"));
  // The closing answer stops the collection at once; the tool result before it is no longer
  // trailing.
  const json ending_in_answer = {result("a"), message("assistant")};
  EXPECT_TRUE(
      collect_trailing_tool_messages(ending_in_answer.get_ref<const json::array_t&>()).empty());
}

}  // namespace
}  // namespace vellumo::context

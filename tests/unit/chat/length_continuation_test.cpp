// The large output target of a coding agent's continuation turn after a length stop.
#include "chat/rewriting/length_continuation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vellumo::chat {
namespace {

using nlohmann::json;

// Checks which output budget append_length_continuation_note returns and that it leaves the
// request body as it was. This function builds a turn that meets every condition: streamed, with
// tools, an assistant message that has reasoning but no tool calls, and then the fixed
// continuation text from the user. Each case changes one thing about that turn, the budget or the
// switch, so a failure points to a single condition. Only the untouched turn with a budget of 1024
// and the switch on gets 16384.
json continuation_turn() {
  return {{"stream", true},
          {"tools", json::array({{{"type", "function"}}})},
          {"messages",
           json::array({{{"role", "user"}, {"content", "Build it"}},
                        {{"role", "assistant"},
                         {"content", ""},
                         {"reasoning_content", "Planning the files"},
                         {"tool_calls", json::array()}},
                        {{"role", "user"}, {"content", kLengthContinuationRequest}}})}};
}

struct NoteCase {
  std::string name;
  std::function<void(json&)> edit;  // applied to the continuation turn
  std::uint32_t budget;
  bool enabled;
  std::uint32_t expected;
};

class LengthContinuationTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(LengthContinuationTest, ChoosesTheOutputTarget) {
  const NoteCase& c = GetParam();
  json body = continuation_turn();
  c.edit(body);
  // Taken after the case's edit and before the call, so the later comparison shows only what the
  // call itself did to the body.
  const json before = body;
  EXPECT_EQ(append_length_continuation_note(body, c.budget, c.enabled), c.expected);
  EXPECT_EQ(body, before);
}

// Returns a reference into the body, so edits through it change the assistant message in place.
json& previous(json& body) { return body["messages"][1]; }

// A budget of 2048 comes back as 2048 even on a perfect turn, so the target is not simply a
// minimum. Conditions are strict about type and content: "true" as a string does not count as
// streamed, and empty reasoning counts like missing reasoning.
INSTANTIATE_TEST_SUITE_P(
    Turns, LengthContinuationTest,
    ::testing::Values(
        NoteCase{"ContinuationTurn", [](json&) {}, 1024, true, 16384},
        NoteCase{"OtherBudgetKept", [](json&) {}, 2048, true, 2048},
        NoteCase{"DisabledKeepsBudget", [](json&) {}, 1024, false, 1024},
        NoteCase{"NotStreamed", [](json& b) { b["stream"] = false; }, 1024, true, 1024},
        NoteCase{"StreamNotBoolean", [](json& b) { b["stream"] = "true"; }, 1024, true, 1024},
        NoteCase{"NoTools", [](json& b) { b["tools"] = json::array(); }, 1024, true, 1024},
        NoteCase{"OneMessage",
                 [](json& b) { b["messages"] = json::array({b["messages"][2]}); }, 1024, true,
                 1024},
        NoteCase{"OtherUserText",
                 [](json& b) { b["messages"][2]["content"] = "Please continue"; }, 1024, true,
                 1024},
        NoteCase{"LastNotUser", [](json& b) { b["messages"][2]["role"] = "tool"; }, 1024, true,
                 1024},
        NoteCase{"PreviousCalledTools",
                 [](json& b) { previous(b)["tool_calls"] = json::array({{{"id", "c1"}}}); },
                 1024, true, 1024},
        NoteCase{"PreviousWithoutReasoning",
                 [](json& b) { previous(b).erase("reasoning_content"); }, 1024, true, 1024},
        NoteCase{"PreviousEmptyReasoning",
                 [](json& b) { previous(b)["reasoning_content"] = ""; }, 1024, true, 1024},
        NoteCase{"PreviousNotAssistant", [](json& b) { previous(b)["role"] = "user"; }, 1024,
                 true, 1024}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
}  // namespace vellumo::chat

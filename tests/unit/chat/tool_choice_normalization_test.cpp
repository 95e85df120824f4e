// tool_choice as the local engine's chat template takes it: strings pass, a named function is
// reduced to that one tool and "required", everything else is refused with its text.
#include "chat/rewriting/tool_choice_normalization.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace vellumo::chat {
namespace {

using nlohmann::json;

// The explicit json::object() makes "parameters" an empty object; a default json value would be
// null.
json function_tool(const std::string& name) {
  return {{"type", "function"}, {"function", {{"name", name}, {"parameters", json::object()}}}};
}

// Takes json instead of a string so that a case can pass a name of the wrong type, such as 7.
json named_choice(const json& name) {
  return {{"type", "function"}, {"function", {{"name", name}}}};
}

// Three entries resemble "grep", but only one has both the type "function" and that exact
// spelling. The "custom" entry and "Grep" must not count, or choosing "grep" would be refused as a
// duplicate.
const json kFiveTools = json::array({function_tool("read"), function_tool("grep"),
                                     {{"type", "custom"}, {"function", {{"name", "grep"}}}},
                                     function_tool("write"), function_tool("Grep")});

// The two optionals select the expected outcome: error set means a refusal, normalized set means a
// rewritten body, and neither means success with the body untouched.
struct ToolChoiceCase {
  std::string name;
  json body;
  std::optional<json> normalized;     // the body afterwards; none: unchanged
  std::optional<std::string> error;   // the refusal; the body is unchanged then
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ToolChoiceCase. Failures then show the case name.
void PrintTo(const ToolChoiceCase& c, std::ostream* os) { *os << c.name; }

class ToolChoiceTest : public ::testing::TestWithParam<ToolChoiceCase> {};

TEST_P(ToolChoiceTest, NormalizesOrRefuses) {
  const ToolChoiceCase& c = GetParam();
  // normalize_tool_choice edits its argument in place, so it gets a copy and c.body stays
  // available for the comparison.
  json body = c.body;

  const auto outcome = normalize_tool_choice(body);

  if (c.error) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), *c.error);
    EXPECT_EQ(body, c.body);
    // A refusal holds no ToolChoiceOutcome, so the checks below, which dereference the outcome,
    // must not run for it.
    return;
  }
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, c.normalized ? ToolChoiceOutcome::normalized : ToolChoiceOutcome::unchanged);
  EXPECT_EQ(body, c.normalized.value_or(c.body));
}

// Compared for exact equality, so a change of wording in the normalizer has to be made here as
// well. The "exactly once" refusals quote the requested name and are therefore spelled out in
// their rows.
constexpr char kUnsupported[] =
    "Unsupported local tool_choice: use auto, none, required, or a named function";
constexpr char kMissingName[] = "Named tool_choice is missing function.name";
constexpr char kNoTools[] = "Named tool_choice requires a tools array";

// Near neighbours differ on purpose. A missing tool_choice passes while an explicit null is
// refused, and a top-level array is left alone even though its element holds such a null. A name
// of only whitespace counts as missing, but " grep " is not trimmed and simply matches no tool.
// The case names become test names, so they must be unique and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ToolChoiceTest,
    ::testing::Values(
        ToolChoiceCase{"Auto", {{"tool_choice", "auto"}, {"tools", kFiveTools}}, {}, {}},
        ToolChoiceCase{"AnyString", {{"tool_choice", "whatever you like"}}, {}, {}},
        ToolChoiceCase{"Absent", {{"tools", kFiveTools}}, {}, {}},
        ToolChoiceCase{"NotAnObject", json::array({json{{"tool_choice", nullptr}}}), {}, {}},
        ToolChoiceCase{"NamedOnceAmongFive",
                       {{"tool_choice", named_choice("grep")}, {"tools", kFiveTools}},
                       json{{"tool_choice", "required"},
                            {"tools", json::array({function_tool("grep")})}},
                       {}},
        ToolChoiceCase{"NamedTwice",
                       {{"tool_choice", named_choice("read")},
                        {"tools", json::array({function_tool("read"), function_tool("read")})}},
                       {},
                       "Named tool_choice function 'read' must appear exactly once in tools"},
        // The name is matched exactly and quoted as received.
        ToolChoiceCase{"NamedNowhere",
                       {{"tool_choice", named_choice(" grep ")}, {"tools", kFiveTools}},
                       {},
                       "Named tool_choice function ' grep ' must appear exactly once in tools"},
        ToolChoiceCase{"BlankName",
                       {{"tool_choice", named_choice(" \t")}, {"tools", kFiveTools}}, {},
                       kMissingName},
        ToolChoiceCase{"NameNotAString",
                       {{"tool_choice", named_choice(7)}, {"tools", kFiveTools}}, {},
                       kMissingName},
        ToolChoiceCase{"NoFunctionMember",
                       {{"tool_choice", {{"type", "function"}}}, {"tools", kFiveTools}}, {},
                       kMissingName},
        ToolChoiceCase{"NoTools", {{"tool_choice", named_choice("grep")}}, {}, kNoTools},
        ToolChoiceCase{"ToolsNotAnArray",
                       {{"tool_choice", named_choice("grep")}, {"tools", {{"grep", 1}}}}, {},
                       kNoTools},
        ToolChoiceCase{"Null", {{"tool_choice", nullptr}}, {}, kUnsupported},
        ToolChoiceCase{"True", {{"tool_choice", true}}, {}, kUnsupported},
        ToolChoiceCase{"Number", {{"tool_choice", 1}}, {}, kUnsupported},
        ToolChoiceCase{"Array", {{"tool_choice", json::array({"auto"})}}, {}, kUnsupported},
        ToolChoiceCase{"OtherType",
                       {{"tool_choice", {{"type", "auto"}}}, {"tools", kFiveTools}}, {},
                       kUnsupported}),
    [](const auto& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace vellumo::chat

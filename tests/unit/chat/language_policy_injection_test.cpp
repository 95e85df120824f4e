// The language policy written into the first message of a chat request body.
#include "chat/rewriting/language_policy_injection.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::chat {
namespace {

using nlohmann::json;

// Runs inject_language_policy over a table of request bodies and checks the returned flag together
// with the resulting JSON. Each case names a reasoning language, an answer language and a body,
// and expects either a complete rewritten body or none. The expected instruction is put together
// from the sentences below, so they have to match the injected text byte for byte. The cases cover
// insertion before a first user message, merging into a first system message with string content,
// and bodies that must stay untouched.
constexpr char kProtocol[] =
    "Do not enable reasoning when it is disabled. Preserve exact-output requirements, source "
    "code, identifiers, commands, paths, technical terms, tool names, JSON keys and tool "
    "arguments. Follow the existing tool protocol and schema strictly.";
constexpr char kThaiReasoning[] =
    "When reasoning is enabled, write user-visible reasoning text in Thai (ภาษาไทย).";
constexpr char kEnglishReasoning[] =
    "When reasoning is enabled, write user-visible reasoning text in English.";
constexpr char kThaiAnswers[] = "Use Thai (ภาษาไทย) for natural-language final answers.";
constexpr char kEnglishAnswers[] = "Use English for natural-language final answers.";
// An automatic answer language still produces this sentence once a reasoning language is set,
// whereas automatic reasoning produces no sentence at all.
constexpr char kUserLanguageAnswers[] =
    "Use the user's language for natural-language final answers unless otherwise requested.";

// Single newlines separate the parts and the protocol sentence comes last. The case with automatic
// reasoning builds its text by hand, because an empty first argument here would leave a leading
// newline.
std::string lines(const std::string& first, const std::string& second) {
  return first + "\n" + second + "\n" + kProtocol;
}

json user_turn() { return {{"role", "user"}, {"content", "hi"}}; }

// The user turn after the varied message shows that the first message alone decides: a user
// message in second place gets no instruction in front of it.
json chat(json first) { return {{"messages", json::array({std::move(first), user_turn()})}}; }

struct InjectionCase {
  const char* name;
  LanguagePolicy policy;
  json body;
  json expected;  // null: the body stays as it was
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const InjectionCase& c, std::ostream* os) { *os << c.name; }

// Existing system text follows the instruction after one blank line, so "You are X." ends up
// behind "\n\n". With empty system content that separator is left out, and other members such as
// "name" survive.
const InjectionCase kCases[] = {
    {"BothAutoChangesNothing", {Language::auto_detect, Language::auto_detect},
     {{"messages", json::array({user_turn()})}}, nullptr},
    {"FirstUserGetsASystemMessageBeforeIt", {Language::th, Language::auto_detect},
     {{"messages", json::array({user_turn()})}, {"model", "m"}},
     {{"messages", json::array({{{"role", "system"},
                                 {"content", lines(kThaiReasoning, kUserLanguageAnswers)}},
                                user_turn()})},
      {"model", "m"}}},
    {"AutoReasoningLeavesNoEmptyFirstLine", {Language::auto_detect, Language::th},
     {{"messages", json::array({user_turn()})}},
     {{"messages",
       json::array({{{"role", "system"}, {"content", std::string(kThaiAnswers) + "\n" + kProtocol}},
                    user_turn()})}}},
    {"SystemContentFollowsTheInstruction", {Language::en, Language::en},
     chat({{"role", "system"}, {"content", "You are X."}}),
     chat({{"role", "system"},
           {"content", lines(kEnglishReasoning, kEnglishAnswers) + "\n\nYou are X."}})},
    {"EmptySystemContentBecomesTheInstruction", {Language::en, Language::auto_detect},
     chat({{"role", "system"}, {"content", ""}, {"name", "kept"}}),
     chat({{"role", "system"},
           {"content", lines(kEnglishReasoning, kUserLanguageAnswers)},
           {"name", "kept"}})},
    {"FirstAssistantIsLeftAlone", {Language::th, Language::th},
     chat({{"role", "assistant"}, {"content", "earlier"}}), nullptr},
    {"FirstDeveloperIsLeftAlone", {Language::th, Language::th},
     chat({{"role", "developer"}, {"content", "rules"}}), nullptr},
    {"SystemWithArrayContentIsLeftAlone", {Language::th, Language::th},
     chat({{"role", "system"}, {"content", json::array({{{"type", "text"}, {"text", "x"}}})}}),
     nullptr},
    {"SystemWithoutContentIsLeftAlone", {Language::th, Language::th},
     chat({{"role", "system"}}), nullptr},
    {"RoleThatIsNoStringIsLeftAlone", {Language::th, Language::th},
     chat({{"role", 1}, {"content", "x"}}), nullptr},
    {"MessageWithoutRoleIsLeftAlone", {Language::th, Language::th},
     chat({{"content", "x"}}), nullptr},
    {"FirstMessageThatIsNoObjectIsLeftAlone", {Language::th, Language::th},
     {{"messages", json::array({"user"})}}, nullptr},
    {"EmptyMessagesAreLeftAlone", {Language::th, Language::th},
     {{"messages", json::array()}}, nullptr},
    {"MessagesThatAreNoArrayAreLeftAlone", {Language::th, Language::th},
     {{"messages", {{"role", "user"}}}}, nullptr},
    {"BodyWithoutMessagesIsLeftAlone", {Language::th, Language::th},
     {{"prompt", "hi"}}, nullptr},
    {"BodyThatIsNoObjectIsLeftAlone", {Language::th, Language::th}, json::array({1}), nullptr},
};

class InjectLanguagePolicyTest : public ::testing::TestWithParam<InjectionCase> {};

TEST_P(InjectLanguagePolicyTest, WritesTheInstructionOrLeavesTheBody) {
  const InjectionCase& c = GetParam();
  // The call edits its argument in place, so it works on a copy and c.body remains as the
  // reference for the unchanged cases.
  json body = c.body;
  const bool changed = inject_language_policy(c.policy.reasoning, c.policy.response, body);
  EXPECT_EQ(changed, !c.expected.is_null());
  // Checked apart from the flag, so that a call which returns false but has already touched the
  // body still fails.
  EXPECT_EQ(body, c.expected.is_null() ? c.body : c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, InjectLanguagePolicyTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vellumo::chat

// language-policy.json and the two language commands.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "chat/rewriting/language_policy_commands.h"
#include "chat/rewriting/language_policy_file.h"
#include "core/runtime_state.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

// Checks how the language policy is read from its file and how the get and set commands carry it
// between JSON, disk and runtime state. The file cases write a text to the policy path and compare
// the parsed result; malformed text gives the whole default, not a mix. The command tests build a
// fresh RuntimeState and look at the answer, the saved file and the value in memory. Failures to
// save must leave the value in memory as it was.
struct FileCase {
  const char* name;
  std::string file;
  LanguagePolicy policy;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// This is also the policy of a fresh RuntimeState, which the get command answers as "th" and
// "auto".
const LanguagePolicy kDefault{Language::th, Language::auto_detect};

// One bad member discards the good ones too: {"reasoning": "en"} alone gives Thai and automatic,
// not English and automatic. The array form is ordered reasoning, then response. The object text
// in the size cases is 37 characters long, so padding it with 987 blanks makes 1024, which is
// still read, and 988 blanks make 1025, which is refused. Trailing blanks are valid JSON, so the
// size alone separates the two.
const FileCase kFileCases[] = {
    {"Object", R"({"reasoning": "en", "response": "th"})", {Language::en, Language::th}},
    {"UnknownMemberIgnored",
     R"({"response": "en", "reasoning": "auto", "x": 1})",
     {Language::auto_detect, Language::en}},
    {"Array", R"(["auto", "en"])", {Language::auto_detect, Language::en}},
    {"MissingResponse", R"({"reasoning": "en"})", kDefault},
    {"RepeatedMember", R"({"reasoning": "en", "reasoning": "en", "response": "en"})", kDefault},
    {"UnknownLanguage", R"({"reasoning": "fr", "response": "en"})", kDefault},
    {"LanguageInCapitals", R"({"reasoning": "EN", "response": "en"})", kDefault},
    {"ArrayOfThree", R"(["en", "en", "en"])", kDefault},
    {"NotJson", "reasoning=en", kDefault},
    {"OverTheSizeLimit", R"({"reasoning": "en", "response": "en"})" + std::string(1025 - 37, ' '),
     kDefault},
    {"AtTheSizeLimit",
     R"({"reasoning": "en", "response": "en"})" + std::string(1024 - 37, ' '),
     {Language::en, Language::en}},
};

// The parameter comes through WithParamInterface because the fixture already brings in the
// GoogleTest base class, which TestWithParam would add a second time.
class LanguagePolicyFile : public vellumo::testing::TempAppDataTest,
                           public ::testing::WithParamInterface<FileCase> {};

TEST_P(LanguagePolicyFile, ReadsTheFileOrFallsBackToTheDefault) {
  const auto path = language_policy_path().value();
  write_text(path, GetParam().file);
  EXPECT_EQ(parse_language_policy(path), GetParam().policy);
}

INSTANTIATE_TEST_SUITE_P(Cases, LanguagePolicyFile, ::testing::ValuesIn(kFileCases),
                         [](const auto& test) { return std::string(test.param.name); });

class LanguagePolicyCommands : public vellumo::testing::TempAppDataTest {};

TEST_F(LanguagePolicyCommands, NoPathOrNoFileGivesTheDefault) {
  EXPECT_EQ(parse_language_policy(std::nullopt), kDefault);
  // The path exists here but this test has written no file to it, which is a different road to the
  // default than having no path.
  EXPECT_EQ(parse_language_policy(language_policy_path()), kDefault);
}

TEST_F(LanguagePolicyCommands, SetSavesPrettyThenStoresAndGetAnswersIt) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  auto set =
      set_language_policy(state, json{{"policy", {{"response", "en"}, {"reasoning", "auto"}}}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->dump(), R"({"reasoning":"auto","response":"en"})");
  // The file is indented by two spaces and has no final newline, while the command's own answer is
  // compact.
  EXPECT_EQ(read_text(language_policy_path().value()).value(),
            "{\n  \"reasoning\": \"auto\",\n  \"response\": \"en\"\n}");
  // Get goes through the same state object, so this shows that set updated the memory as well as
  // the file.
  EXPECT_EQ(get_language_policy(state, json::object())->dump(),
            R"({"reasoning":"auto","response":"en"})");
}

TEST_F(LanguagePolicyCommands, GetAnswersTheDefaultOfAFreshState) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  EXPECT_EQ(get_language_policy(state, json::object())->dump(),
            R"({"reasoning":"th","response":"auto"})");
}

TEST_F(LanguagePolicyCommands, WithoutLocalAppDataSetFailsAndMemoryStays) {
  vellumo::testing::set_env("LOCALAPPDATA", "");
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  auto set = set_language_policy(state, json{{"policy", json::array({"en", "en"})}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Language settings directory unavailable");
  // Memory must not run ahead of the disk: a policy that could not be saved is not put into use
  // either.
  EXPECT_EQ(state.language_policy.get().value(), kDefault);
}

TEST_F(LanguagePolicyCommands, AFailedSaveLeavesFileAndMemoryUnchanged) {
  // A plain file takes the name of the folder that the save needs, which makes the save fail
  // without changing any permissions.
  write_text(local_app_data() / "Vellumo", "a file, not a folder");
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  auto set = set_language_policy(state, json{{"policy", json::array({"en", "en"})}});
  ASSERT_FALSE(set);
  EXPECT_FALSE(set.error().empty());
  EXPECT_EQ(state.language_policy.get().value(), kDefault);
  EXPECT_EQ(read_text(local_app_data() / "Vellumo").value(), "a file, not a folder");
}

TEST_F(LanguagePolicyCommands, ABadArgumentIsRefused) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  // The valid response member does not rescue the call, and the error text names the field that
  // was refused.
  auto set =
      set_language_policy(state, json{{"policy", {{"reasoning", "de"}, {"response", "en"}}}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(),
            "invalid args `policy` for command `set_language_policy`: field \"reasoning\": unknown "
            "variant, expected one of `auto`, `th`, `en`");
}

TEST_F(LanguagePolicyCommands, APoisonedLockAnswersLanguageSettingsLockFailed) {
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  // Once poisoned, the lock refuses access, and reading and writing have to report that with the
  // same fixed text.
  state.language_policy.poison_for_testing();
  EXPECT_EQ(get_language_policy(state, json::object()).error(), "Language settings lock failed");
  EXPECT_EQ(set_language_policy(state, json{{"policy", json::array({"en", "en"})}}).error(),
            "Language settings lock failed");
}

}  // namespace
}  // namespace vellumo::chat

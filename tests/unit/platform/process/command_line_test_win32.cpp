/*
 * Checks the quoting of Windows command lines in two ways: against the exact text expected, and by
 * letting CommandLineToArgvW split the built line again. Each row of the table goes through both,
 * so quoting that matches its row but that Windows reads differently still fails.
 */
#include "platform/process/command_line_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/wide_text_win32.h"

namespace vellumo::platform::win32 {
namespace {

struct QuotingCase {
  // Also becomes part of the test's name, where googletest accepts only letters, digits and
  // underscores.
  const char* name;
  std::string argument;
  std::string quoted;
};

// Names the case in test output (instead of a dump of its bytes).
void PrintTo(const QuotingCase& example, std::ostream* out) { *out << example.name; }

class QuotingTest : public ::testing::TestWithParam<QuotingCase> {};

// The arguments CommandLineToArgvW splits `line` into, the program name first.
std::vector<std::string> split_by_windows(const std::string& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(to_wide(line).c_str(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    args.push_back(to_utf8(argv[i]));
  }
  // The pointers and their strings share one block, so a single call frees them, and only after
  // the loop has converted each string.
  LocalFree(argv);
  return args;
}

TEST_P(QuotingTest, QuotesAsExpectedAndWindowsSplitsItBack) {
  const auto& example = GetParam();
  EXPECT_EQ(quote_argument(example.argument), example.quoted);
  const std::string program = R"(C:\Program Files\Vellumo\child.exe)";
  // The neighbours reveal an argument that runs into the next one, as after an unclosed quote, or
  // that breaks into several.
  const std::vector<std::string> args{"before", example.argument, "after"};
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(split_by_windows(build_command_line(program, args)), expected);
}

// A backslash is special only in a run that ends at a quote. Such a run is doubled, and a literal
// quote gets one more to escape it: one backslash before a quote becomes three, two become five. A
// run at the end is doubled only if the argument is quoted, because the closing quote then follows
// it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, QuotingTest,
    ::testing::Values(
        QuotingCase{"plain", "--port", "--port"}, QuotingCase{"empty", "", R"("")"},
        QuotingCase{"space", "two words", R"("two words")"}, QuotingCase{"tab", "a\tb", "\"a\tb\""},
        QuotingCase{"line_feed", "a\nb", "\"a\nb\""},
        QuotingCase{"quotes", R"(say "hi")", R"("say \"hi\"")"},
        QuotingCase{"lone_quote", R"(")", R"("\"")"},
        QuotingCase{"backslashes_alone_stay_bare", R"(C:\models\a.gguf)", R"(C:\models\a.gguf)"},
        QuotingCase{"unc_path", R"(\\server\share)", R"(\\server\share)"},
        QuotingCase{"backslash_before_quote", R"(a\"b)", R"("a\\\"b")"},
        QuotingCase{"backslashes_before_quote", R"(a\\"b)", R"("a\\\\\"b")"},
        QuotingCase{"trailing_backslash_bare", R"(C:\dir\)", R"(C:\dir\)"},
        QuotingCase{"trailing_backslash_quoted", R"(C:\my dir\)", R"("C:\my dir\\")"},
        QuotingCase{"trailing_backslashes_quoted", R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
        QuotingCase{"json", R"({"a": "b c"})", R"("{\"a\": \"b c\"}")"},
        QuotingCase{"not_ascii", "caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""}),
    [](const ::testing::TestParamInfo<QuotingCase>& param) {
      return std::string(param.param.name);
    });

TEST(CommandLineTest, TheProgramIsAlwaysQuotedAndNoArgumentsAddNothing) {
  EXPECT_EQ(build_command_line(R"(C:\tools\child.exe)", {}), R"("C:\tools\child.exe")");
  // Without its pair of quotes the empty argument would vanish when the line is split.
  EXPECT_EQ(build_command_line(R"(C:\tools\child.exe)", {"a", ""}), R"("C:\tools\child.exe" a "")");
}

}  // namespace
}  // namespace vellumo::platform::win32

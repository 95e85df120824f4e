// The Lab launch arguments proven against help texts: the declared options and their listed
// values, in check order.
#include "catalog/lab/lab_launch_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_text.h"

namespace vellumo::catalog {
namespace {

// The base text from which the rows below are cut. Its first line ends in CRLF and the others in
// LF, so both endings have to be read. Flash Attention lists its modes in brackets with bars, the
// speculative types stand bare with commas, and the checks tell these two forms apart.
constexpr const char* kHelp =
    "-c,    --ctx-size N                     size of the prompt context\r\n"
    "-cram, --cache-ram N                    set the maximum cache size in MiB\n"
    "--cache-reuse N                         min chunk size to attempt reusing\n"
    "-fa,   --flash-attn [on|off|auto]       set Flash Attention use\n"
    "--spec-type none,ngram-simple,draft-simple   speculative decoding type\n";

// One row: a help text and a configuration go in, and either the full argument list or one exact
// error comes out.
struct ArgsCase {
  const char* name;
  std::string help;
  LabLaunchConfig config;
  std::string error;  // empty: the arguments come
};

// Changes the first match only. `from` must occur in `text`: otherwise find gives npos and replace
// throws std::out_of_range, so a row that no longer fits kHelp fails loudly.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Most rows damage one declaration and expect the error for that option. Two leave the help intact
// and fail on the configuration: a context of 0, and draft-simple, which is refused although kHelp
// lists it.
TEST(LabLaunchArgs, ChecksTable) {
  const std::vector<ArgsCase> cases = {
      {"all declared", kHelp, kLabInspectionLaunch, ""},
      {"context zero", kHelp, {.context = 0}, "context must be greater than zero"},
      {"cache-ram only in prose",
       replaced(kHelp, "-cram, --cache-ram N", "-cram N  also see --cache-ram") +
           "  the --cache-ram option\n",
       kLabInspectionLaunch, "llama.cpp v1.1.0 is missing required option: --cache-ram"},
      {"no cache-reuse", replaced(kHelp, "--cache-reuse N", "--cache-other N"),
       kLabInspectionLaunch, "llama.cpp v1.1.0 is missing required option: --cache-reuse"},
      {"modes without brackets", replaced(kHelp, "[on|off|auto]", "on|off|auto"),
       kLabInspectionLaunch, "unsupported Flash Attention option: auto"},
      {"modes without auto", replaced(kHelp, "[on|off|auto]", "[on|off]"), kLabInspectionLaunch,
       "unsupported Flash Attention option: auto"},
      {"types in brackets",
       replaced(kHelp, "none,ngram-simple,draft-simple", "[none|ngram-simple]"),
       kLabInspectionLaunch, "unsupported speculative option: none"},
      {"a draft type",
       kHelp,
       {.context = 2048, .spec_type = SpecType::draft_simple, .flash_attn = FlashAttn::on},
       "draft-model validation required before enabling draft-simple"},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto args = build_v110_launch_args(c.help, c.config);
    if (c.error.empty()) {
      ASSERT_TRUE(args) << args.error();
      // Five options, each followed by its value as a separate argument; a cache value of 0 is
      // still passed, not left out.
      EXPECT_EQ(*args,
                (std::vector<std::string>{"--ctx-size", "2048", "--cache-ram", "0", "--cache-reuse",
                                          "0", "--flash-attn", "auto", "--spec-type", "none"}));
    } else {
      ASSERT_FALSE(args);
      EXPECT_EQ(args.error(), c.error);
    }
  }
}

TEST(LabLaunchArgs, TheRealServersHelpGivesTheInspectionArguments) {
  const auto help = testing::read_text(VELLUMO_REFERENCE_DIR "/llama-server/help.txt");
  ASSERT_TRUE(help);

  const auto args = build_v110_launch_args(*help, kLabInspectionLaunch);

  ASSERT_TRUE(args) << args.error();
  // Five options with one value each make 10.
  EXPECT_EQ(args->size(), 10u);
}

// The indented mention of --port comes first but declares nothing, so the second line is the
// answer. Asking by the short name -p finds that same line, and an undeclared name gives nullopt.
TEST(FindDeclaredOptionLine, TheFirstDeclaringLineWins) {
  const std::string help = "  see --port in prose\n--port, -p N first\n--port M second\n";
  EXPECT_EQ(find_declared_option_line(help, "--port"), "--port, -p N first");
  EXPECT_EQ(find_declared_option_line(help, "-p"), "--port, -p N first");
  EXPECT_EQ(find_declared_option_line(help, "--host"), std::nullopt);
}

}  // namespace
}  // namespace vellumo::catalog

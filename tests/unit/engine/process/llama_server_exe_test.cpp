// Finding the llama-server program: configured path, environment, runtime folder, backups,
// PATH; and the recursive file search under them.
#include "engine/process/llama_server_exe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/process/engine_file_names.h"
#include "engine/process/runtime_dir.h"
#include "platform/process/find_on_path.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::ScopedEnv;

// Paths in a case are relative to the test's root; "<exe>", "<llama>" and "<ggml>" stand for
// this system's engine file names, and "<runtime>" for LocalAppData/Vellumo.
struct LookupCase {
  const char* name;
  // These files are created before the lookup. A case turns <exe> into a folder by listing a file
  // below it.
  std::vector<std::string> files;
  std::string configured;                  // "{root}" stands for the test's root
  std::optional<std::string> environment;  // VELLUMO_LLAMA_SERVER; "{root}" as above
  std::vector<std::string> path;           // PATH entries; "" is an empty entry
  // Written relative to the test's root like the files; no value means that the lookup must find
  // nothing.
  std::optional<std::string> found;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

// The cases with several candidates show which step wins. The configured path is trimmed, and a
// folder in place of the program sends the lookup on to the next step. The runtime folder is
// searched down to runtime/a/b/c, and one level deeper is not found. A backup counts when the
// program and both libraries are there, so the newer 20261201 loses to 20260101 when its ggml
// library is absent. In PATH, empty and relative entries are passed over.
const LookupCase kLookupCases[] = {
    {"ConfiguredPathFirst",
     {"custom/<exe>", "<runtime>/runtime/<exe>"},
     "  {root}/custom/<exe>  ",
     std::nullopt,
     {},
     "custom/<exe>"},
    {"ConfiguredFolderIsSkipped",
     {"custom/<exe>/x", "<runtime>/runtime/<exe>"},
     "{root}/custom/<exe>",
     std::nullopt,
     {},
     "<runtime>/runtime/<exe>"},
    {"EnvironmentBeforeTheRuntimeFolder",
     {"env/<exe>", "<runtime>/runtime/<exe>"},
     "",
     "{root}/env/<exe>",
     {},
     "env/<exe>"},
    {"EnvironmentNamingAFolderIsSkipped",
     {"env/<exe>/x", "<runtime>/runtime/a/b/c/<exe>"},
     "",
     "{root}/env/<exe>",
     {},
     "<runtime>/runtime/a/b/c/<exe>"},
    {"RuntimeFolderFourLevelsIsTooDeep",
     {"<runtime>/runtime/a/b/c/d/<exe>"},
     "",
     std::nullopt,
     {},
     std::nullopt},
    {"NewerBackupWins",
     {"<runtime>/runtime-backup-20260101/<exe>", "<runtime>/runtime-backup-20260101/<llama>",
      "<runtime>/runtime-backup-20260101/<ggml>", "<runtime>/runtime-backup-20261201/bin/<exe>",
      "<runtime>/runtime-backup-20261201/bin/<llama>",
      "<runtime>/runtime-backup-20261201/bin/<ggml>"},
     "",
     std::nullopt,
     {},
     "<runtime>/runtime-backup-20261201/bin/<exe>"},
    {"BackupWithoutTheGgmlLibraryIsSkipped",
     {"<runtime>/runtime-backup-20260101/<exe>", "<runtime>/runtime-backup-20260101/<llama>",
      "<runtime>/runtime-backup-20260101/<ggml>", "<runtime>/runtime-backup-20261201/<exe>",
      "<runtime>/runtime-backup-20261201/<llama>"},
     "",
     std::nullopt,
     {},
     "<runtime>/runtime-backup-20260101/<exe>"},
    {"PathAfterAnEmptyEntry", {"bin/<exe>"}, "", std::nullopt, {"", "{root}/bin"}, "bin/<exe>"},
    {"RelativePathEntryIsNotSearched", {"bin/<exe>"}, "", std::nullopt, {"bin"}, std::nullopt},
    {"NothingFound", {}, "", std::nullopt, {}, std::nullopt},
};

std::string expand(std::string text, const fs::path& root) {
  const auto names = engine_file_names();
  // The <runtime> value is relative, so a path that uses it still has to be joined to the root,
  // whereas {root} gives the full path itself.
  const std::pair<std::string, std::string> words[] = {
      {"<exe>", std::string(names.server)},
      {"<llama>", std::string(names.llama_library)},
      {"<ggml>", std::string(names.ggml_library)},
      {"<runtime>", "LocalAppData/Vellumo"},
      {"{root}", root.string()}};
  for (const auto& [word, value] : words) {
    // Searches from the start again after each replacement, so a word that occurs twice is
    // replaced twice. A value that contained its own word would keep this loop running forever.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word)) {
      text.replace(at, word.size(), value);
    }
  }
  return text;
}

class LlamaServerLookupTest : public vellumo::testing::TempAppDataTest,
                              public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LlamaServerLookupTest, TakesTheFirstStepThatFindsTheProgram) {
  const LookupCase& c = GetParam();
  for (const auto& file : c.files) {
    const fs::path path = root() / expand(file, root());
    vellumo::testing::write_text(path, "#!/bin/sh\n");
    // Gives the owner the right to execute, so that a lookup asking for a program and not just a
    // file accepts these.
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string path_value;
  for (std::size_t i = 0; i < c.path.size(); ++i) {
    // The separator goes between entries, so a leading empty entry still leaves its separator at
    // the front, and a case without entries gives an empty PATH.
    if (i > 0) {
      path_value += platform::path_list_separator();
    }
    path_value += expand(c.path[i], root());
  }
  // Kept in a variable of its own because the next statement passes a pointer into this string.
  const auto environment =
      c.environment ? std::optional(expand(*c.environment, root())) : std::nullopt;
  // Both variables are set in all cases, even when a case leaves them out, so the values of the
  // machine running the test do not reach the lookup.
  const ScopedEnv engine_env("VELLUMO_LLAMA_SERVER", environment ? environment->c_str() : nullptr);
  const ScopedEnv path_env("PATH", path_value.c_str());

  const auto found = resolve_llama_server_exe(expand(c.configured, root()));

  if (c.found) {
    EXPECT_EQ(found, root() / expand(*c.found, root()));
  } else {
    EXPECT_EQ(found, std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LlamaServerLookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// Covers find_file_recursive without the lookup around it, so that its depth rule can be checked
// with exact numbers.
class FindFileRecursiveTest : public vellumo::testing::TempAppDataTest {};

TEST_F(FindFileRecursiveTest, DepthCountsTheFolderItself) {
  vellumo::testing::write_text(root() / "a" / "b" / "Tool.BIN", "x");

  // The start folder is level 1, a is level 2 and b is level 3, so a depth of 3 just reaches the
  // file, 2 stops in a, and 0 does not even look into the start folder. The name is compared
  // without regard to case, and the path comes back as it is spelled on the disk.
  EXPECT_EQ(find_file_recursive(root(), "tool.bin", 3), root() / "a" / "b" / "Tool.BIN");
  EXPECT_EQ(find_file_recursive(root(), "tool.bin", 2), std::nullopt);
  EXPECT_EQ(find_file_recursive(root(), "tool.bin", 0), std::nullopt);
  // Starting at a file instead of a folder finds nothing, even though that file has the wanted
  // name.
  EXPECT_EQ(find_file_recursive(root() / "a" / "b" / "Tool.BIN", "tool.bin", 3), std::nullopt);
}

TEST_F(FindFileRecursiveTest, RuntimeFolderIsInTheDataFolder) {
  EXPECT_EQ(runtime_dir(), local_app_data() / "Vellumo" / "runtime");
}

}  // namespace
}  // namespace vellumo::engine

// The BrambleDex runner log's latest progress line, read from a real file in a temporary
// LOCALAPPDATA.
#include "engines/brambledex_log_phase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engines/brambledex_log_path.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engines {
namespace {

using vellumo::testing::set_env;
using vellumo::testing::write_text;

// A progress line of the runner, with its line feed.
std::string progress(const std::string& phase, const std::string& detail) {
  // The texts go in without JSON escaping, so a quote or backslash in an argument would break the
  // line. The case with the raw byte \xFF relies on this plain copying.
  return R"({"phase":")" + phase + R"(","detail":")" + detail + "\"}\n";
}

// `count` times the two-byte character "é".
std::string accents(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "\xC3\xA9";
  }
  return text;
}

class BrambleDexLogPhaseTest : public vellumo::testing::TempAppDataTest {
 protected:
  // Spelled out here and not taken from brambledex_log_path, so that the path test compares two
  // independent results.
  std::filesystem::path log_file() const {
    return local_app_data() / "Vellumo" / "brambledex-managed.log";
  }
};

TEST_F(BrambleDexLogPhaseTest, LogPathLivesInTheAppDataFolderAndNeedsLocalAppData) {
  EXPECT_EQ(brambledex_log_path(), log_file());

  // An empty variable counts as a missing folder. The path function reports that as an error,
  // while the phase reader turns it into no value.
  set_env("LOCALAPPDATA", "");
  const auto path = brambledex_log_path();
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "Local app directory unavailable");
  EXPECT_EQ(read_brambledex_phase(), std::nullopt);
}

TEST_F(BrambleDexLogPhaseTest, NewestCompleteProgressLineWins) {
  struct Case {
    const char* name;
    std::string log;
    std::optional<BrambleDexLogPhase> latest;
  };
  // 1 << 20 is 1048576 bytes, so the valid line written before it lies far outside the final 8192
  // bytes, which hold only x and the line feed.
  const std::string megabyte_line(1 << 20, 'x');
  // A line that is cut, or lacks a text detail, does not end the search: the older valid line is
  // still found. For the length limit, accents(800) is 1600 bytes and fits the 8192, and the
  // expected accents(500) is 1000 bytes, which shows that characters are counted and not bytes.
  const Case cases[] = {
      {"empty log", "", std::nullopt},
      {"last line wins", progress("loading", "Loading weights") + progress("ready", "Serving"),
       BrambleDexLogPhase{"ready", "Serving"}},
      {"no final line break", progress("loading", "A") + R"({"phase":"ready","detail":"B"})",
       BrambleDexLogPhase{"ready", "B"}},
      {"carriage returns", "{\"phase\":\"stopped\",\"detail\":\"Done\"}\r\n\r\n",
       BrambleDexLogPhase{"stopped", "Done"}},
      {"cut last line", progress("loading", "Older") + R"({"phase":"ready","det)",
       BrambleDexLogPhase{"loading", "Older"}},
      {"numeric detail skipped",
       progress("error", "Older") + R"({"phase":"ready","detail":7})" + "\n",
       BrambleDexLogPhase{"error", "Older"}},
      {"phase without detail skipped",
       progress("recovering", "Older") + R"({"phase":"ready"})" + "\nplain text\n[1,2]\n",
       BrambleDexLogPhase{"recovering", "Older"}},
      {"only the final 8192 bytes of 1 MB", progress("ready", "Too old") + megabyte_line + "\n",
       std::nullopt},
      {"detail cut to 500 characters", progress("loading", accents(800)),
       BrambleDexLogPhase{"loading", accents(500)}},
      {"invalid bytes replaced", progress("loading", "bad \xFF byte"),
       BrambleDexLogPhase{"loading", "bad \xEF\xBF\xBD byte"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(log_file(), c.log);
    EXPECT_EQ(read_brambledex_phase(), c.latest);
    EXPECT_EQ(read_brambledex_detail(),
              c.latest ? std::optional(c.latest->detail) : std::nullopt);
  }
}

// The log is never written here, so a missing file gives the same answer as an empty one.
TEST_F(BrambleDexLogPhaseTest, MissingLogGivesNothing) {
  EXPECT_EQ(read_brambledex_phase(), std::nullopt);
  EXPECT_EQ(read_brambledex_detail(), std::nullopt);
}

}  // namespace
}  // namespace vellumo::engines

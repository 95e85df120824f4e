// The tail of an engine log: the 256 KiB window, the partial first line, the line count bounds,
// and the window command that picks the log by backend mode.
#include "engine/process/engine_log_tail.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime_state.h"
#include "engine/process/engine_log_path.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::write_text;

// `count` lines "line <n>" (n from 1), each ending with a line feed.
std::string numbered_lines(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    // Ends the last line with a line feed too, as a log does; numbered_range leaves it out because
    // the expected tail has none.
    text += "line " + std::to_string(n) + "\n";
  }
  return text;
}

// "line <from>" to "line <to>" joined with line feeds, without a final one.
std::string numbered_range(int from, int to) {
  std::string text;
  for (int n = from; n <= to; ++n) {
    text += (n == from ? "" : "\n") + ("line " + std::to_string(n));
  }
  return text;
}

// The field lines is the count asked for, not the count expected: the reader raises small requests
// and caps large ones.
struct TailCase {
  const char* name;
  std::string log;
  std::uint64_t lines;
  std::string tail;
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

const TailCase kTailCases[] = {
    {"FewLinesAllReturned", "a\nb\nc\n", 20, "a\nb\nc"},
    {"FiveLinesCountsAsTwenty", numbered_lines(30), 5, numbered_range(11, 30)},
    {"CarriageReturnsRemoved", "a\r\nb\r\nc", 20, "a\nb\nc"},
    {"InvalidUtf8Replaced", "ok\n\xff\n", 20, "ok\n\xEF\xBF\xBD"},
    {"EmptyLog", "", 20, ""},
};

// The parameter comes in through WithParamInterface because TempAppDataTest is already a test
// fixture; TestWithParam would add a second Test base.
class EngineLogTailTest : public vellumo::testing::TempAppDataTest,
                          public ::testing::WithParamInterface<TailCase> {};

TEST_P(EngineLogTailTest, AnswersTheLastLines) {
  const fs::path log = root() / "engine.log";
  write_text(log, GetParam().log);

  EXPECT_EQ(read_engine_log_tail(log, GetParam().lines), GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineLogTailTest, ::testing::ValuesIn(kTailCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

class EngineLogWindowTest : public vellumo::testing::TempAppDataTest {};

TEST_F(EngineLogWindowTest, LogOfExactlyTheWindowKeepsItsFirstLine) {
  // The 6 bytes of "first" with its line feed, the body and the closing line feed add up to
  // exactly the window, so reading starts at byte 0 and no line is cut.
  const std::string body(kEngineLogTailWindow - 6 - 1, 'x');
  write_text(root() / "engine.log", "first\n" + body + "\n");
  EXPECT_EQ(read_engine_log_tail(root() / "engine.log", 20), "first\n" + body);

  // With one more byte the window starts at byte 1, inside "first". What is left of that line is
  // dropped instead of being shown as if it were whole.
  write_text(root() / "engine.log", "first\n" + body + "\n" + "y");
  EXPECT_EQ(read_engine_log_tail(root() / "engine.log", 20), body + "\ny")
      << "one byte more makes the first line partial, and it is dropped";
}

TEST_F(EngineLogWindowTest, AtMostAThousandLines) {
  write_text(root() / "engine.log", numbered_lines(1500));
  // The request for 5000 is capped at 1000, so 1500 lines leave 501 to 1500. The text is far
  // shorter than the window, so the line cap alone decides.
  EXPECT_EQ(read_engine_log_tail(root() / "engine.log", 5000), numbered_range(501, 1500));
}

TEST_F(EngineLogWindowTest, MissingFileOrFolderGivesTheEmptyText) {
  EXPECT_EQ(read_engine_log_tail(root() / "none.log", 20), "");
  // A folder exists but cannot be read as a file, and it gives the same empty text as a missing
  // log, not an error.
  EXPECT_EQ(read_engine_log_tail(root(), 20), "");
}

class EngineLogTailCommandTest : public vellumo::testing::TempAppDataTest {
 protected:
  core::RuntimeState state{vellumo::testing::with_request_queue()};
};

TEST_F(EngineLogTailCommandTest, ReadsTheLogOfTheBackendMode) {
  const auto llama_log = engine_log_path();
  ASSERT_TRUE(llama_log) << llama_log.error();
  // The two logs hold different words, so the answer shows which file was read.
  write_text(*llama_log, "llama\n");
  write_text(local_app_data() / "Vellumo" / "brambledex-managed.log", "runner\n");

  EXPECT_EQ(get_engine_log_tail(state, {{"lines", 20}}), nlohmann::ordered_json("llama"));
  ASSERT_TRUE(state.backend_config.write(
      [](core::BackendConfig& c) { c.mode = core::BackendMode::brambledex; }));
  EXPECT_EQ(get_engine_log_tail(state, {{"lines", 20}}), nlohmann::ordered_json("runner"));
}

TEST_F(EngineLogTailCommandTest, RefusesWhatItCannotRead) {
  const auto negative = get_engine_log_tail(state, {{"lines", -1}});
  ASSERT_FALSE(negative);
  // Just the start of the message is compared, because the rest describes the conversion problem
  // in detail.
  EXPECT_TRUE(
      negative.error().starts_with("invalid args `lines` for command `get_engine_log_tail`: "));
  EXPECT_FALSE(get_engine_log_tail(state, nlohmann::json::object()));

  // Switches the mode first, because it is this backend's log that is looked up in the local app
  // data folder.
  ASSERT_TRUE(state.backend_config.write(
      [](core::BackendConfig& c) { c.mode = core::BackendMode::brambledex; }));
  vellumo::testing::set_env("LOCALAPPDATA", "");
  EXPECT_EQ(get_engine_log_tail(state, {{"lines", 20}}),
            Result<nlohmann::ordered_json>(fail("Local app directory unavailable")));

  // Must come last, since the write above needs a working lock. The folder is still unavailable
  // here, so getting the lock error shows that the configuration is read before the folder is
  // looked up.
  state.backend_config.poison_for_testing();
  EXPECT_EQ(get_engine_log_tail(state, {{"lines", 20}}),
            Result<nlohmann::ordered_json>(fail("Config lock failed")));
}

}  // namespace
}  // namespace vellumo::engine

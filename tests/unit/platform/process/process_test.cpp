/*
 * Runs the test child through the process API and checks what comes back: exit status,
 * environment, working folder and output files. Tests that need a live or ended process use
 * start_child with wait or try_wait, and those that only need the printed text use
 * run_hidden_command. A separate table checks describe_exit without starting anything.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_app_data.h"
#include "unit/platform/child_helpers.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::child_spec;
using vellumo::testing::file_text;
using vellumo::testing::start_child;
using vellumo::testing::without_cr;

class ProcessTest : public vellumo::testing::TempAppDataTest {};

struct ExitCase {
  ExitStatus status;
  // Serves both as the expected text and as the label of the case in test output.
  const char* text;
  friend void PrintTo(const ExitCase& exit_case, std::ostream* out) { *out << exit_case.text; }
};

class DescribeExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(DescribeExitTest, WritesTheCodeOrTheSignal) {
  EXPECT_EQ(describe_exit(GetParam().status), GetParam().text);
}

// When a signal is set, it replaces the code: 137 with signal 9 gives only "signal: 9". The last
// value becomes -1073741819 as a 32-bit int, and is expected in hexadecimal, not as a negative
// number.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribeExitTest,
    ::testing::Values(ExitCase{{.code = 0}, "exit code: 0"}, ExitCase{{.code = 3}, "exit code: 3"},
                      ExitCase{{.code = 137, .signal = 9}, "signal: 9"},
                      ExitCase{{.code = static_cast<int>(0xC0000005u)}, "exit code: 0xc0000005"}));

TEST_F(ProcessTest, ExitCodeOfAChildIsReported) {
  auto child = start_child(child_spec({"exit", "7"}));
  ASSERT_TRUE(child);
  auto status = (*child)->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 7);
  EXPECT_EQ(status->signal, std::nullopt);
  EXPECT_EQ(describe_exit(*status), "exit code: 7");
  // Waiting again answers the same status.
  EXPECT_EQ((*child)->try_wait().value()->code, 7);
}

TEST_F(ProcessTest, TryWaitDoesNotBlockWhileTheChildRunsAndKillEndsIt) {
  auto child = start_child(child_spec({"sleep", "30000"}));
  ASSERT_TRUE(child);
  auto running = (*child)->try_wait();
  ASSERT_TRUE(running) << running.error();
  // A successful result with no status inside means that the child is still running, which is
  // distinct from a failed query.
  EXPECT_EQ(*running, std::nullopt);
  ASSERT_TRUE((*child)->kill());
  auto status = (*child)->wait();
  ASSERT_TRUE(status) << status.error();
  // Only a non-zero code is required here, since the exact code of a killed process depends on the
  // platform.
  EXPECT_NE(status->code, 0);
  // Killing an ended child is not an error.
  EXPECT_TRUE((*child)->kill());
  EXPECT_TRUE((*child)->kill_tree());
}

TEST_F(ProcessTest, EnvironmentChangesReachTheChild) {
  // Both variables start out set in the parent, so the output tells removal from inheritance: the
  // entry with nullopt must disappear, and the one that spec.env does not mention must pass
  // through.
  vellumo::testing::set_env("VELLUMO_KEPT", "parent value");
  vellumo::testing::set_env("VELLUMO_REMOVED", "parent value");
  auto spec = child_spec({"print-env", "VELLUMO_ADDED", "VELLUMO_REMOVED", "VELLUMO_KEPT"});
  spec.env = {{"VELLUMO_ADDED", "added value"}, {"VELLUMO_REMOVED", std::nullopt}};
  auto output = run_hidden_command(spec);
  ASSERT_TRUE(output) << output.error().text;
  // Windows programs may end lines with CR LF, so the CR is dropped before comparing.
  EXPECT_EQ(without_cr(output->stdout_bytes),
            "VELLUMO_ADDED=added value\nVELLUMO_REMOVED unset\nVELLUMO_KEPT=parent value\n");
}

TEST_F(ProcessTest, ChildRunsInTheGivenWorkingFolder) {
  const auto folder = root() / "work folder";
  fs::create_directory(folder);
  auto spec = child_spec({"print-cwd"});
  spec.working_dir = folder;
  auto output = run_hidden_command(spec);
  ASSERT_TRUE(output) << output.error().text;
  std::string printed = without_cr(output->stdout_bytes);
  // Stops the test before pop_back, which is undefined on an empty string.
  ASSERT_TRUE(printed.ends_with('\n'));
  printed.pop_back();
  // The child may print another spelling of the folder, for instance with links resolved, so the
  // folders are compared and not the texts.
  EXPECT_TRUE(fs::equivalent(printed, folder)) << printed;
}

TEST_F(ProcessTest, AMissingProgramFailsToStartWithItsName) {
  auto spec = child_spec({});
  spec.program = root() / "no-such-program";
  auto child = spawn_process(spec);
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().find("no-such-program"), std::string::npos) << child.error();
  // The first program was a full path; this one is a bare name, which has to fail as well.
  spec.program = "vellumo-no-such-program-on-path";
  EXPECT_FALSE(spawn_process(spec));
}

struct OutputFilesCase {
  const char* name;
  bool same_file;
  friend void PrintTo(const OutputFilesCase& value, std::ostream* out) { *out << value.name; }
};

class OutputFilesTest : public ProcessTest,
                        public ::testing::WithParamInterface<OutputFilesCase> {};

TEST_P(OutputFilesTest, StreamsGoToTheirFilesAndShareOneFileWhenThePathsAreEqual) {
  const auto out_file = root() / "out.log";
  // Equal paths are the only sign that both streams share a file; no other setting in the spec
  // says so.
  const auto err_file = GetParam().same_file ? out_file : root() / "err.log";
  // Old content is truncated.
  std::ofstream(out_file) << "stale content that is longer than the output\n";
  auto spec = child_spec({"echo-streams", "to stdout", "to stderr"});
  spec.stdout_mode = StreamMode::file;
  spec.stderr_mode = StreamMode::file;
  spec.stdout_file = out_file;
  spec.stderr_file = err_file;
  auto child = start_child(spec);
  ASSERT_TRUE(child);
  // The files are read only after the child has ended, when its output is complete.
  auto status = (*child)->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 0);
  if (GetParam().same_file) {
    // Each line is 10 bytes long. If the streams had separate file positions, both would start at
    // 0 and the second line would overwrite the first.
    EXPECT_EQ(without_cr(file_text(out_file)), "to stdout\nto stderr\n");
  } else {
    EXPECT_EQ(without_cr(file_text(out_file)), "to stdout\n");
    EXPECT_EQ(without_cr(file_text(err_file)), "to stderr\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFilesTest,
                         ::testing::Values(OutputFilesCase{"SameFile", true},
                                           OutputFilesCase{"SeparateFiles", false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace vellumo::platform

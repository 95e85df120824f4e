/*
 * Checks how diagnostic events become lines of JSON in a log file under the local app data folder,
 * and how that file is kept small. Events go through record_diagnostic_event, which stamps and
 * serializes them and reports trouble on standard error, while the lower-level append and rotate
 * functions are also called directly and return their errors. The fixture supplies a temporary
 * folder and a fixed clock, so whole lines can be compared byte for byte. The size tests work at
 * the exact limits, and the last test lets many threads write across several rotations.
 */
#include "core/diagnostics.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/version.h"
#include "core/diagnostic_file.h"
#include "platform/files/known_folders.h"
#include "support/temp_app_data.h"

namespace vellumo::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr std::uint64_t kFixedTime = 1'718'000'000'123;

std::string read_file(const fs::path& path) {
  // Binary mode keeps line ends as they are on disk, which the byte comparisons and sizes depend
  // on. A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  // getline drops the line feed but, in binary mode, would keep a carriage return, so a wrong line
  // end shows up in the comparison.
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

void write_file(const fs::path& path, const std::string& bytes) {
  // Replaces an existing file and does not create folders. The temporary stream is closed at the
  // end of the statement, so the bytes can be read back right after the call.
  std::ofstream(path, std::ios::binary) << bytes;
}

class DiagnosticsTest : public vellumo::testing::TempAppDataTest {
 protected:
  // Spelled out here instead of taken from diagnostics_path(), so that the tests also check the
  // location.
  fs::path log_path() const { return local_app_data() / "Vellumo" / "diagnostics.jsonl"; }
  ManualClock clock_{kFixedTime};
};

TEST_F(DiagnosticsTest, OneEventWritesOneCompactLineWithSortedKeys) {
  record_diagnostic_event(clock_, "request_failure",
                          {{"status", 502}, {"stage", "upstream"}, {"request_id", "req-7"},
                           {"level", "error"}, {"category", "engine"}});

  ASSERT_EQ(diagnostics_path(), log_path());
  const std::string bytes = read_file(log_path());
  // The process id and the version differ between runs and builds and are therefore inserted; the
  // rest is literal. The fields were passed in another order than they appear in here.
  const std::string expected =
      R"({"desktop_pid":)" + std::to_string(platform::process_id()) +
      R"(,"event":"request_failure","fields":{"category":"engine","level":"error",)"
      R"("request_id":"req-7","stage":"upstream","status":502},"timestamp_ms":1718000000123,)"
      R"("version":")" + std::string(app_version()) + "\"}\n";
  EXPECT_EQ(bytes, expected);
}

TEST_F(DiagnosticsTest, LineOfTheLimitIsWrittenAndOneByteMoreIsRefused) {
  const auto line_for = [&](std::size_t pad) {
    return serialize_diagnostic_record({kFixedTime, platform::process_id(),
                                        std::string(app_version()), "limit_probe",
                                        {{"pad", std::string(pad, 'x')}}});
  };
  // The size around the padding is measured, not counted by hand, because the digits of the
  // process id and the version text vary. Each "x" adds one byte: with an overhead of 120, the
  // padding would be 8192 - 120 = 8072.
  const std::size_t overhead = line_for(0).size();
  const std::size_t exact_pad = kDiagnosticLineLimit - overhead;
  ASSERT_EQ(line_for(exact_pad).size(), 8192u);

  ::testing::internal::CaptureStderr();
  record_diagnostic_event(clock_, "limit_probe", {{"pad", std::string(exact_pad, 'x')}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(read_lines(log_path()), ElementsAre(line_for(exact_pad)));

  ::testing::internal::CaptureStderr();
  // This line has 8193 bytes. It is refused whole, not cut, and the file keeps its one earlier
  // line.
  record_diagnostic_event(clock_, "limit_probe", {{"pad", std::string(exact_pad + 1, 'x')}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Cannot persist diagnostic metadata: invalid diagnostic record\n");
  EXPECT_EQ(read_lines(log_path()).size(), 1u);
}

TEST_F(DiagnosticsTest, LinesWithLineBreaksAreRefusedWithoutTouchingTheFile) {
  for (const char* line : {"a\nb", "a\rb"}) {
    // Calls the append function directly, because JSON text escapes line breaks inside strings and
    // an event would never bring a raw one this far. One accepted line break would split a record
    // in two.
    EXPECT_EQ(append_diagnostic_line(log_path(), line).error(), "invalid diagnostic record");
  }
  EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(DiagnosticsTest, WithoutLocalAppDataNothingIsWrittenOrPrinted) {
  vellumo::testing::set_env("LOCALAPPDATA", "");
  ::testing::internal::CaptureStderr();
  record_diagnostic_event(clock_, "desktop_started", nlohmann::json::object());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(diagnostics_path(), std::nullopt);
  EXPECT_TRUE(fs::is_empty(local_app_data()));
}

TEST_F(DiagnosticsTest, UncreatableFolderIsReportedOnStandardError) {
  // A plain file takes the folder's name, so creating the folder must fail. The rest of the
  // message is not compared because only its beginning is fixed.
  write_file(local_app_data() / "Vellumo", "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  record_diagnostic_event(clock_, "desktop_started", nlohmann::json::object());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("Cannot persist diagnostic metadata: "));
}

// Whether an append rotates depends on the file's size plus the line and its line feed.
TEST_F(DiagnosticsTest, AppendRotatesOnlyWhenTheFileWouldGrowPastTwoMebibytes) {
  struct Case {
    std::uintmax_t existing;
    std::size_t line_length;
    bool rotates;
  };
  // The limit is 2,097,152 bytes and each append adds 200 + 1. The first case would reach
  // 2,097,201 and rotates; the second ends exactly on the limit and stays; the third would end one
  // byte past it and rotates.
  const Case cases[] = {
      {2'097'000, 200, true},
      {kDiagnosticRotateBytes - 201, 200, false},  // exactly 2 MiB afterwards
      {kDiagnosticRotateBytes - 200, 200, true},
  };
  fs::create_directories(log_path().parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    // Written anew for each case, as a rotation in an earlier case has shifted them.
    for (int n = 1; n <= 3; ++n) {
      write_file(numbered_backup_path(log_path(), n), "backup " + std::to_string(n) + "\n");
    }
    const std::string old_content(c.existing, 'o');
    write_file(log_path(), old_content);
    const std::string line(c.line_length, 'n');

    ASSERT_TRUE(append_diagnostic_line(log_path(), line).has_value());

    if (c.rotates) {
      EXPECT_EQ(read_file(log_path()), line + "\n");
      EXPECT_EQ(read_file(numbered_backup_path(log_path(), 1)), old_content);
      EXPECT_EQ(read_file(numbered_backup_path(log_path(), 2)), "backup 1\n");
      // The whole chain moves up by one: the live file becomes backup 1, 1 becomes 2 and 2 becomes
      // 3. The old backup 3 is gone, and a fourth is never made.
      EXPECT_EQ(read_file(numbered_backup_path(log_path(), 3)), "backup 2\n");
    } else {
      EXPECT_EQ(fs::file_size(log_path()), kDiagnosticRotateBytes);
      EXPECT_EQ(read_file(numbered_backup_path(log_path(), 1)), "backup 1\n");
    }
    EXPECT_FALSE(fs::exists(numbered_backup_path(log_path(), 4)));
  }
}

TEST_F(DiagnosticsTest, RotateAndResetLeavesAnEmptyFileAndShiftsTheBackups) {
  const fs::path runner_log = local_app_data() / "runner.log";
  write_file(runner_log, "current\n");
  write_file(numbered_backup_path(runner_log, 1), "older\n");

  // Rotates whatever the size is; the file here holds a few bytes.
  ASSERT_TRUE(rotate_and_reset_diagnostic_file(runner_log).has_value());
  EXPECT_EQ(read_file(runner_log), "");
  EXPECT_EQ(read_file(numbered_backup_path(runner_log, 1)), "current\n");
  EXPECT_EQ(read_file(numbered_backup_path(runner_log, 2)), "older\n");
  EXPECT_FALSE(fs::exists(numbered_backup_path(runner_log, 3)));

  const fs::path missing = local_app_data() / "missing.log";
  // A missing file is no error, and it leaves no empty backup behind.
  ASSERT_TRUE(rotate_and_reset_diagnostic_file(missing).has_value());
  EXPECT_EQ(read_file(missing), "");
  EXPECT_FALSE(fs::exists(numbered_backup_path(missing, 1)));
}

// Writers on many threads, with records large enough to rotate several times, leave only
// whole records behind.
TEST_F(DiagnosticsTest, ConcurrentWritersAcrossRotationsLeaveOnlyWholeLines) {
  constexpr int kThreads = 8;
  // 8 threads times 1000 events of more than 900 bytes make over 7.2 million bytes, more than
  // three full files of 2 MiB, which is what forces at least three rotations.
  constexpr int kEventsPerThread = 1000;
  const std::string padding(900, 'p');
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEventsPerThread; ++i) {
        record_diagnostic_event(clock_, "stress", {{"thread", t}, {"i", i}, {"pad", padding}});
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }

  ASSERT_TRUE(fs::exists(numbered_backup_path(log_path(), 3)));  // rotated at least three times
  std::size_t lines_seen = 0;
  for (int n = 0; n <= 3; ++n) {
    const fs::path file = n == 0 ? log_path() : numbered_backup_path(log_path(), n);
    SCOPED_TRACE(file.string());
    const std::string bytes = read_file(file);
    EXPECT_LE(bytes.size(), kDiagnosticRotateBytes);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n');
    for (const std::string& line : read_lines(file)) {
      // Parsing without exceptions gives a discarded value for a torn or mixed line, so the check
      // below fails with the start of that line instead of ending the test by a throw.
      const auto record = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
      ASSERT_TRUE(record.is_object()) << line.substr(0, 80);
      EXPECT_EQ(record["event"], "stress");
      EXPECT_EQ(record["fields"]["pad"], padding);
      ++lines_seen;
    }
  }
  // The count is not compared with 8000, since a further rotation would drop the oldest backup
  // with its lines.
  EXPECT_GT(lines_seen, 0u);
}

}  // namespace
}  // namespace vellumo::core

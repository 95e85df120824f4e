#pragma once
// A table test shared by the three log shapes: a follower is started at the end of a log that
// already holds earlier lines, the case's lines are appended, and one call must leave the
// expected record, task and finished state behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/progress/engine_live_metrics.h"
#include "engine/progress/engine_log_follower.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {

struct LogLinesCase {
  const char* name;
  EngineLogMode mode;
  std::vector<std::string> lines;  // appended to the log, each with its line feed
  EngineLiveMetrics expected;
  bool changed = false;
  std::optional<std::uint64_t> task;
  bool finished = false;
};

void PrintTo(const LogLinesCase& c, std::ostream* os);
void PrintTo(const EngineLiveMetrics& metrics, std::ostream* os);

class EngineLogLines : public vellumo::testing::TempAppDataTest,
                       public ::testing::WithParamInterface<LogLinesCase> {};

// Appends `bytes` to the file at `path`, creating it when missing.
void append_to_file(const std::filesystem::path& path, std::string_view bytes);

// The test name of a case.
std::string log_case_name(const ::testing::TestParamInfo<LogLinesCase>& info);

}  // namespace vellumo::engine

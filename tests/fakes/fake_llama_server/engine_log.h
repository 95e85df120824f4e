#pragma once
// The engine's own log, written as llama-server writes it: one line per event, prefixed with
// the time since the engine started ("<minutes>.<ss>.<mmm>.<uuu>") and a level letter. Lines
// go to stderr, like every llama-server log line, and with --log-file are also appended to
// that file. Each line is flushed as it is written, so that a follower reading the file sees
// a generation's lines while it runs. Io thread only.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace vellumo::fake_engine {

class EngineLog {
 public:
  // A log on stderr only; its clock starts now.
  EngineLog();

  // A log that is also appended to `file` (created when missing) when one is given. The error
  // names the file.
  static Result<EngineLog> open(const std::optional<std::filesystem::path>& file);

  // Writes one line. `level` is 'I' (information) or 'W' (warning); `text` holds no line feed.
  // A failed write to the file is reported on stderr and otherwise ignored.
  void write(char level, std::string_view text);

 private:
  std::chrono::steady_clock::time_point started_;
  std::optional<std::ofstream> file_;
};

}  // namespace vellumo::fake_engine

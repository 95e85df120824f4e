/*
 * Formats each event as one line stamped with the time since the log was created, and sends the
 * same line to stderr and, when one was opened, to a file.
 */
#include "engine_log.h"

#include <fmt/format.h>

#include <cstdio>

namespace vellumo::fake_engine {

namespace {

// "<minutes>.<seconds>.<milliseconds>.<microseconds>", llama-server's log time stamp.
std::string time_stamp(std::chrono::steady_clock::duration since_start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_start).count();
  return fmt::format("{}.{:02}.{:03}.{:03}", us / 60'000'000, us / 1'000'000 % 60, us / 1000 % 1000,
                     us % 1000);
}

}  // namespace

EngineLog::EngineLog() : started_(std::chrono::steady_clock::now()) {}

Result<EngineLog> EngineLog::open(const std::optional<std::filesystem::path>& file) {
  EngineLog log;
  if (!file) return log;
  log.file_.emplace(*file, std::ios::binary | std::ios::app);
  if (!*log.file_) return fail("Cannot open the log file " + file->string());
  return log;
}

void EngineLog::write(char level, std::string_view text) {
  const std::string line = fmt::format(
      "{} {} {}\n", time_stamp(std::chrono::steady_clock::now() - started_), level, text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (!file_) return;
  file_->write(line.data(), static_cast<std::streamsize>(line.size()));
  file_->flush();
  // Nothing clears the stream's error state, so after one failure each later line is reported here
  // too.
  if (!*file_) std::fputs("fake_llama_server: cannot write the log file\n", stderr);
}

}  // namespace vellumo::fake_engine

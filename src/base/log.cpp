/*
 * Sends finished lines to one process-wide sink, or to standard error while none is set; a single
 * mutex covers both the write and the swap of the sink.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>

#include "platform/files/known_folders.h"

namespace vellumo {

namespace {

struct Log {
  std::mutex mu;  // guards sink and serialises the writes to standard error
  LogSink sink;   // empty: standard error
};

Log& the_log() {
  static Log log;
  return log;
}

}  // namespace

void write_log_line(std::string_view line) {
  Log& log = the_log();
  std::lock_guard lock(log.mu);
  if (log.sink) {
    // Runs with the lock held, so a sink must not log or replace the sink itself.
    log.sink(line);
    return;
  }
  std::string whole(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

bool debug_log_enabled() { return platform::env_value("VELLUMO_DEBUG_LOG").has_value(); }

LogSink set_log_sink_for_testing(LogSink sink) {
  Log& log = the_log();
  std::lock_guard lock(log.mu);
  std::swap(log.sink, sink);
  return sink;
}

}  // namespace vellumo

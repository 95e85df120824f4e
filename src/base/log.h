#pragma once
// The application's one logging facility: failures nobody can answer (a background task that
// failed, a side record that could not be written) and the few lines that tell the user what
// runs where go to standard error, one whole line each.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vellumo {

// Where log lines go: each call receives one line without its line feed.
using LogSink = std::function<void(std::string_view line)>;

// Writes `line` and a line feed to the sink as one piece, under the log's lock, so lines from
// concurrent threads never interleave. Any thread.
void write_log_line(std::string_view line);

// Formats one line with fmt and writes it (write_log_line): a failure that no caller answers.
// Any thread.
template <class... Args>
void log_error(fmt::format_string<Args...> format, Args&&... args) {
  write_log_line(fmt::format(format, std::forward<Args>(args)...));
}

// The same for a line that tells the user what runs where (e.g. the API's address).
template <class... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
  write_log_line(fmt::format(format, std::forward<Args>(args)...));
}

// Whether debug lines are written: while the environment variable VELLUMO_DEBUG_LOG is set and
// not empty, read on every call. Any thread.
bool debug_log_enabled();

// The same for a line that only helps a developer follow what happened (a fallback taken);
// written only while debug_log_enabled(), formatted only then.
template <class... Args>
void log_debug(fmt::format_string<Args...> format, Args&&... args) {
  if (debug_log_enabled()) write_log_line(fmt::format(format, std::forward<Args>(args)...));
}

// Test hook: sends every later line to `sink` instead of standard error; an empty sink restores
// standard error. Returns the sink in force before. Any thread.
LogSink set_log_sink_for_testing(LogSink sink);

}  // namespace vellumo
